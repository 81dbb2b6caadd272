// The explorer's list of a volume's files and directories, in the order the walk of the
// directory tree met them, kept small enough for volumes of millions: each entry is a
// fixed record of a few words, the names lie in shared blocks, the fragments in one array,
// and a path is built when it is asked for, from the links to the parents, never stored.
// The finds of `/` run over it without building a path or folding a name ahead.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zv::explore {

// Entries `first` to `last`, both included.
struct EntryRun {
    uint32_t first = 0;
    uint32_t last = 0;
    bool operator==(const EntryRun&) const = default;
};

// `text` as find compares it: DOS's case of each character, "\" as "/"; empty when `text`
// is not UTF-8.
std::u32string folded_for_find(std::string_view text);

class FileIndex {
  public:
    // `short_names`: whether the volume's entries have 8.3 names of their own; without
    // them an entry's short name and short path are its name and path.
    explicit FileIndex(bool short_names = true) : short_names_(short_names) {}

    // Adds the entry at `path` (UTF-8, "/" between the parts, "/" for the root), whose
    // `name` is the last part of `path` and `short_name` its 8.3 name, after every
    // directory above it. `fragments`: its own clusters in the order of its chain.
    void add(std::string_view path, std::string_view name, std::string_view short_name,
             bool directory, uint64_t size, std::span<const EntryRun> fragments);
    // Frees what only add() needed; call it once the walk is done.
    void finish();

    size_t size() const { return count_; }
    std::string path(size_t file) const;
    // The path with every part its 8.3 name.
    std::string short_path(size_t file) const;
    std::string_view name(size_t file) const;
    std::string_view short_name(size_t file) const;
    bool directory(size_t file) const;
    uint64_t byte_size(size_t file) const;
    std::span<const EntryRun> fragments(size_t file) const;
    // Every fragment of every file, in the files' order: fragments(file) are a piece of it.
    std::span<const EntryRun> all_fragments() const { return fragments_; }
    // The file whose fragments(file) hold `fragment`, an index into all_fragments().
    size_t file_of_fragment(size_t fragment) const;

    // The first entry at `from` or after whose name or 8.3 name, folded as
    // folded_for_find() folds it, is `wanted` (not empty).
    std::optional<size_t> find_name(const std::u32string& wanted, size_t from) const;
    // The same for the whole path, or the whole path in 8.3 names; `wanted` starts with "/".
    std::optional<size_t> find_path(const std::u32string& wanted, size_t from) const;

  private:
    static constexpr uint32_t kNoParent = UINT32_MAX;
    enum Flag : uint8_t {
        kDirectory = 1,
        kShortIsName = 2,  // no 8.3 name of its own is stored
        kOwnPiece = 4,     // its part of the path is not its name (it has no parent then)
        kLargeSize = 8,    // its size is in large_sizes_
    };
    // 20 bytes an entry: the names and fragments are elsewhere.
    struct Record {
        uint32_t names_at = 0;  // into its block's names
        uint32_t parent = kNoParent;
        uint32_t fragments_at = 0;
        uint32_t size = 0;
        uint16_t name_bytes = 0;
        uint8_t short_bytes = 0;
        uint8_t flags = 0;
    };
    // Records and their names a block at a time, so that a million entries never ask for
    // one array of them all, nor copy one as it grows.
    static constexpr unsigned kBlockShift = 12;
    struct Block {
        std::vector<Record> records;
        std::string names;
    };

    const Record& record(size_t file) const {
        return blocks_[file >> kBlockShift].records[file & ((1u << kBlockShift) - 1)];
    }
    const char* names_of(size_t file) const {
        return blocks_[file >> kBlockShift].names.data() + record(file).names_at;
    }
    // The part of the path that `file` adds after its parent's path and a "/", or the whole
    // path of an entry without a parent.
    std::string_view piece(size_t file) const;
    std::optional<uint32_t> directory_at(std::string_view path) const;
    bool path_is(size_t file, const std::u32string& wanted, bool short_names) const;

    bool short_names_;
    size_t count_ = 0;
    std::vector<Block> blocks_;
    std::vector<EntryRun> fragments_;
    std::unordered_map<uint32_t, uint64_t> large_sizes_;
    // While adding: the directories by a hash of their path, and the last parent found.
    std::unordered_multimap<size_t, uint32_t> directories_;
    std::string last_parent_path_;
    uint32_t last_parent_ = kNoParent;
};

}  // namespace zv::explore
