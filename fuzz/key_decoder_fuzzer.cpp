// Feeds arbitrary terminal input to the key decoder: it must end, and give only keys the
// host can make, never more inputs than codes arrived, and the terminal's own inputs only
// for the codes that stand for them.
//
// Input: byte 0 chooses UTF-8 (odd) or Latin-1; the rest are the codes, each byte itself,
// except FFh, which takes the next byte x: FFh for a byte FFh, FEh for a pause longer than
// any sequence may lag, FDh for a change of size, else a code that is no byte at all.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "fuzz/host_keys.h"
#include "host/terminal/key_decoder.h"

namespace {

using zv::host::InputKind;

constexpr int kPause = -2;  // not a code: next_code gives nothing once

std::vector<int> codes_of(const uint8_t* data, size_t size) {
    std::vector<int> codes;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] != 0xFF || i + 1 == size) {
            codes.push_back(data[i]);
            continue;
        }
        const uint8_t x = data[++i];
        if (x == 0xFF) {
            codes.push_back(0xFF);
        } else if (x == 0xFE) {
            codes.push_back(kPause);
        } else if (x == 0xFD) {
            codes.push_back(zv::host::CodeSource::kResize);
        } else {
            codes.push_back(0x200 + x);
        }
    }
    return codes;
}

class ScriptedCodes : public zv::host::CodeSource {
  public:
    explicit ScriptedCodes(const std::vector<int>& codes) : codes_(codes) {}

    std::optional<int> next_code(int) override {
        if (at_ == codes_.size()) {
            // Nothing more arrives. A cut sequence is dropped with one wait for its rest,
            // then the wait for the next key begins; asking on and on instead would spin on
            // a terminal that has gone quiet.
            if (++asked_after_end_ > 4) fail("the decoder keeps asking after the input ended");
            return std::nullopt;
        }
        const int code = codes_[at_++];
        if (code == kPause) return std::nullopt;
        return code;
    }

    bool ended() const { return at_ == codes_.size(); }
    void new_call() { asked_after_end_ = 0; }

    [[noreturn]] static void fail(const char* what) {
        std::fprintf(stderr, "key decoder: %s\n", what);
        std::abort();
    }

  private:
    const std::vector<int>& codes_;
    size_t at_ = 0;
    int asked_after_end_ = 0;
};

size_t count_of(const std::vector<int>& codes, int wanted) {
    size_t n = 0;
    for (const int code : codes) n += code == wanted ? 1 : 0;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::vector<int> codes = codes_of(data, size);
    ScriptedCodes source(codes);
    zv::host::KeyDecoder decoder(source, (data[0] & 1) != 0);

    size_t inputs = 0;
    size_t interrupts = 0, quits = 0, suspends = 0, resizes = 0, redraws = 0, mice = 0;
    for (;;) {
        source.new_call();
        const auto input = decoder.next(-1);
        if (!input) {
            if (source.ended()) break;
            continue;  // a pause
        }
        ++inputs;
        switch (input->kind) {
            case InputKind::Key:
                if (!zv::host::fuzz::host_can_make(input->key)) {
                    std::fprintf(stderr, "key decoder: made key %02X/%02X\n", input->key.character,
                                 input->key.scan);
                    std::abort();
                }
                break;
            case InputKind::Interrupt:
                ++interrupts;
                break;
            case InputKind::Quit:
                ++quits;
                break;
            case InputKind::Suspend:
                ++suspends;
                break;
            case InputKind::Resize:
                ++resizes;
                break;
            case InputKind::Redraw:
                ++redraws;
                break;
            case InputKind::Mouse:
                ++mice;
                break;
        }
    }
    if (inputs > codes.size()) ScriptedCodes::fail("more inputs than codes");
    if (interrupts > count_of(codes, zv::ctrl::kC))
        ScriptedCodes::fail("an interrupt without Ctrl+C");
    if (quits > count_of(codes, zv::ctrl::kBackslash))
        ScriptedCodes::fail("a quit without Ctrl+\\");
    if (suspends > count_of(codes, zv::ctrl::kZ)) ScriptedCodes::fail("a suspend without Ctrl+Z");
    if (resizes > count_of(codes, zv::host::CodeSource::kResize))
        ScriptedCodes::fail("a resize without a change of size");
    if (redraws > count_of(codes, zv::ctrl::kL)) ScriptedCodes::fail("a redraw without Ctrl+L");
    if (mice > count_of(codes, 0x1B)) ScriptedCodes::fail("a mouse report without its ESC");
    return 0;
}
