#include "explore/file_index.h"

#include <algorithm>
#include <array>
#include <functional>

#include "host/cp437/dos_case.h"
#include "host/cp437/utf8.h"

namespace zv::explore {
namespace {

char32_t fold(char32_t c) {
    return c == U'\\' ? U'/' : host::dos_upper(c);
}

// fold() of each ASCII character, since nearly every name is ASCII.
const std::array<char32_t, 128>& ascii_folds() {
    static const std::array<char32_t, 128> table = [] {
        std::array<char32_t, 128> t{};
        for (char32_t c = 0; c < 128; ++c) t[c] = fold(c);
        return t;
    }();
    return table;
}

// Whether `text` folds to `wanted[at]` onwards and has exactly `count` characters; it
// stops at the first character that differs.
bool folds_to_at(std::string_view text, const std::u32string& wanted, size_t at, size_t count) {
    const std::array<char32_t, 128>& ascii = ascii_folds();
    size_t matched = 0;
    for (size_t i = 0; i < text.size();) {
        if (matched == count) return false;
        const auto b = static_cast<uint8_t>(text[i]);
        char32_t f = 0;
        if (b < 0x80) {
            f = ascii[b];
            ++i;
        } else {
            const auto c = host::decode_utf8_character(text.substr(i));
            if (!c) return false;
            f = fold(c->code_point);
            i += c->length;
        }
        if (f != wanted[at + matched]) return false;
        ++matched;
    }
    return matched == count;
}

bool folds_to(std::string_view text, const std::u32string& wanted) {
    return folds_to_at(text, wanted, 0, wanted.size());
}

// The characters of UTF-8 `text`: its bytes that are not continuation bytes. Where `text`
// is not UTF-8 the count is off, but folds_to_at() then fails all the same.
size_t characters(std::string_view text) {
    size_t n = 0;
    for (const char c : text) n += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
    return n;
}

// A quick test before the whole one: false when the ASCII characters at the end of `part`
// already differ from those of `wanted` before `end`. Most entries differ there, which
// spares counting their characters.
bool tail_may_match(std::string_view part, const std::u32string& wanted, size_t end) {
    const std::array<char32_t, 128>& ascii = ascii_folds();
    for (size_t k = 0; k < part.size() && k < end; ++k) {
        const auto b = static_cast<uint8_t>(part[part.size() - 1 - k]);
        if (b >= 0x80) return true;
        if (ascii[b] != wanted[end - 1 - k]) return false;
    }
    return true;
}

}  // namespace

std::u32string folded_for_find(std::string_view text) {
    std::u32string out;
    const auto decoded = host::decode_utf8(text);
    if (!decoded) return out;
    for (const char32_t c : *decoded) out += fold(c);
    return out;
}

void FileIndex::add(std::string_view path, std::string_view name, std::string_view short_name,
                    bool directory, uint64_t size, std::span<const EntryRun> fragments) {
    if (!short_names_) short_name = name;
    Record r;
    r.flags = directory ? kDirectory : 0;
    r.fragments_at = static_cast<uint32_t>(fragments_.size());
    fragments_.insert(fragments_.end(), fragments.begin(), fragments.end());
    if (size > UINT32_MAX) {
        r.flags |= kLargeSize;
        large_sizes_[static_cast<uint32_t>(count_)] = size;
    } else {
        r.size = static_cast<uint32_t>(size);
    }
    // Its parent is the directory whose path, a "/" and its name make its path.
    std::optional<uint32_t> parent;
    if (path != "/" && path.size() > name.size() && path.ends_with(name) &&
        path[path.size() - name.size() - 1] == '/') {
        std::string_view above = path.substr(0, path.size() - name.size() - 1);
        if (above.empty()) above = "/";
        if (last_parent_ != kNoParent && above == last_parent_path_) {
            parent = last_parent_;
        } else if ((parent = directory_at(above))) {
            last_parent_path_.assign(above);
            last_parent_ = *parent;
        }
    }
    std::string_view own_piece;
    if (parent) {
        r.parent = *parent;
    } else if (path != name) {
        r.flags |= kOwnPiece;
        own_piece = path;
    }
    if (short_name == name) r.flags |= kShortIsName;
    if ((count_ >> kBlockShift) == blocks_.size()) {
        if (!blocks_.empty()) blocks_.back().names.shrink_to_fit();
        blocks_.emplace_back();
        blocks_.back().records.reserve(size_t{1} << kBlockShift);
    }
    Block& block = blocks_.back();
    r.names_at = static_cast<uint32_t>(block.names.size());
    if (r.flags & kOwnPiece) {
        const auto bytes = static_cast<uint32_t>(own_piece.size());
        block.names.append(reinterpret_cast<const char*>(&bytes), sizeof bytes);
        block.names.append(own_piece);
    }
    // Names are at most 255 UTF-16 units, 8.3 names 12 characters of code page 437.
    name = name.substr(0, UINT16_MAX);
    r.name_bytes = static_cast<uint16_t>(name.size());
    block.names.append(name);
    if (!(r.flags & kShortIsName)) {
        short_name = short_name.substr(0, UINT8_MAX);
        r.short_bytes = static_cast<uint8_t>(short_name.size());
        block.names.append(short_name);
    }
    block.records.push_back(r);
    if (directory) {
        directories_.emplace(std::hash<std::string_view>{}(path), static_cast<uint32_t>(count_));
    }
    ++count_;
}

void FileIndex::finish() {
    directories_ = {};
    last_parent_path_ = {};
    last_parent_ = kNoParent;
    if (!blocks_.empty()) blocks_.back().names.shrink_to_fit();
    // Not fragments_: the room it has not used was never touched, so it takes no memory,
    // while a copy to fit would hold both for a while.
}

std::optional<uint32_t> FileIndex::directory_at(std::string_view path) const {
    // Of two directories at one path (a damaged volume), the later, as the walk last met.
    std::optional<uint32_t> found;
    const auto [first, last] = directories_.equal_range(std::hash<std::string_view>{}(path));
    for (auto at = first; at != last; ++at) {
        if ((!found || at->second > *found) && this->path(at->second) == path) found = at->second;
    }
    return found;
}

std::string_view FileIndex::piece(size_t file) const {
    const Record& r = record(file);
    const char* at = names_of(file);
    if (!(r.flags & kOwnPiece)) return {at, r.name_bytes};
    uint32_t bytes = 0;
    std::copy_n(at, sizeof bytes, reinterpret_cast<char*>(&bytes));
    return {at + sizeof bytes, bytes};
}

std::string_view FileIndex::name(size_t file) const {
    const Record& r = record(file);
    const char* at = names_of(file);
    if (r.flags & kOwnPiece) at += sizeof(uint32_t) + piece(file).size();
    return {at, r.name_bytes};
}

std::string_view FileIndex::short_name(size_t file) const {
    const Record& r = record(file);
    const std::string_view n = name(file);
    if (r.flags & kShortIsName) return n;
    return {n.data() + n.size(), r.short_bytes};
}

bool FileIndex::directory(size_t file) const {
    return record(file).flags & kDirectory;
}

uint64_t FileIndex::byte_size(size_t file) const {
    const Record& r = record(file);
    return r.flags & kLargeSize ? large_sizes_.at(static_cast<uint32_t>(file)) : r.size;
}

std::span<const EntryRun> FileIndex::fragments(size_t file) const {
    const size_t first = record(file).fragments_at;
    const size_t end = file + 1 < count_ ? record(file + 1).fragments_at : fragments_.size();
    return std::span<const EntryRun>(fragments_).subspan(first, end - first);
}

size_t FileIndex::file_of_fragment(size_t fragment) const {
    // The last file whose fragments start at or before it; files without any share its
    // start with the next one, so the last of them is the one.
    size_t low = 0, high = count_;
    while (high - low > 1) {
        const size_t mid = low + (high - low) / 2;
        if (record(mid).fragments_at <= fragment) {
            low = mid;
        } else {
            high = mid;
        }
    }
    return low;
}

std::string FileIndex::path(size_t file) const {
    std::vector<size_t> chain;
    for (size_t at = file; record(at).parent != kNoParent; at = record(at).parent) {
        chain.push_back(at);
    }
    if (chain.empty()) return std::string(piece(file));
    const size_t top = record(chain.back()).parent;
    // The root's "/" is the start of its children's paths, not a part of them.
    std::string out(piece(top) == "/" ? "" : piece(top));
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) out.append("/").append(piece(*at));
    return out;
}

std::string FileIndex::short_path(size_t file) const {
    if (!short_names_) return path(file);
    const Record& r = record(file);
    if (r.parent == kNoParent) {
        const std::string whole = path(file);
        return whole == "/" ? whole : "/" + std::string(short_name(file));
    }
    std::string above = short_path(r.parent);
    if (above == "/") above.clear();
    return above.append("/").append(short_name(file));
}

bool FileIndex::path_is(size_t file, const std::u32string& wanted, bool short_names) const {
    size_t end = wanted.size();
    for (size_t at = file;;) {
        const Record& r = record(at);
        if (r.parent == kNoParent) {
            if (at != file && piece(at) == "/") return end == 0;  // the root: its children's "/"
            if (!short_names) return folds_to_at(piece(at), wanted, 0, end);
            if (piece(at) == "/") return false;  // the root alone is "/", which no query is
            // Without a parent its short path is "/" and its 8.3 name.
            const std::string_view s = short_name(at);
            return end == characters(s) + 1 && wanted[0] == U'/' &&
                   folds_to_at(s, wanted, 1, end - 1);
        }
        const std::string_view part = short_names ? short_name(at) : piece(at);
        const size_t n = characters(part);
        if (n + 1 > end || wanted[end - n - 1] != U'/') return false;
        if (!folds_to_at(part, wanted, end - n, n)) return false;
        end -= n + 1;
        at = r.parent;
    }
}

std::optional<size_t> FileIndex::find_name(const std::u32string& wanted, size_t from) const {
    if (wanted.empty()) return std::nullopt;
    for (size_t file = from; file < count_; ++file) {
        if (folds_to(name(file), wanted)) return file;
        if (!(record(file).flags & kShortIsName) && folds_to(short_name(file), wanted)) return file;
    }
    return std::nullopt;
}

std::optional<size_t> FileIndex::find_path(const std::u32string& wanted, size_t from) const {
    if (wanted.empty()) return std::nullopt;
    for (size_t file = from; file < count_; ++file) {
        const Record& r = record(file);
        bool long_may = true;
        bool short_may = short_names_;
        if (r.parent != kNoParent) {
            long_may = tail_may_match(name(file), wanted, wanted.size());
            if (short_may) {
                short_may = r.flags & kShortIsName
                                ? long_may
                                : tail_may_match(short_name(file), wanted, wanted.size());
            }
        }
        if (long_may && path_is(file, wanted, false)) return file;
        if (short_may && path_is(file, wanted, true)) return file;
    }
    return std::nullopt;
}

}  // namespace zv::explore
