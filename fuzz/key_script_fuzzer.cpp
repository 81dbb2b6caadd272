// Arbitrary --keys text: the parser must end, and give either an error or keys that the
// host can make; a text of plain characters and no "<" types one key per character.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "console/bios_keys.h"
#include "fuzz/host_keys.h"
#include "host/linux/key_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const zv::host::KeyScript script = zv::host::parse_key_script(text);
    auto fail = [](const char* what) {
        std::fprintf(stderr, "key script: %s\n", what);
        std::abort();
    };
    if (script.keys.size() > text.size()) fail("more keys than characters");
    for (const auto& key : script.keys) {
        const auto* bios_key = std::get_if<zv::BiosKey>(&key);
        if (bios_key != nullptr && !zv::host::fuzz::host_can_make(*bios_key))
            fail("a key the host cannot make");
    }
    if (!script.error.empty()) return 0;

    bool printable_only = true;
    for (const char c : text) printable_only &= c >= 0x20 && c <= 0x7E && c != '<';
    if (printable_only) {
        if (script.keys.size() != text.size()) fail("not one key per character");
        for (size_t i = 0; i < text.size(); ++i) {
            if (std::get<zv::BiosKey>(script.keys[i]) !=
                zv::bios::key_for_printable(static_cast<uint8_t>(text[i]))) {
                fail("a character typed another key");
            }
        }
    }
    return 0;
}
