#include "mapping/cluster_lookup.h"

#include "console/decimal.h"
#include "shell/failure.h"
#include "texts/file_prompt_texts.h"

namespace zv {

namespace {
constexpr size_t kNameLength = 8;
constexpr size_t kExtensionLength = 3;
constexpr size_t kFcbNameOffset = 1;
}  // namespace

std::array<uint8_t, 11> fcb_name_fields(const std::string& name_part) {
    std::array<uint8_t, 11> fields;
    fields.fill(' ');
    size_t i = 0;
    for (; i < name_part.size() && i < kNameLength && name_part[i] != '.'; ++i) {
        fields[i] = static_cast<uint8_t>(name_part[i]);
    }
    // Only a "." right after the name starts the extension; a ninth name character
    // leaves it blank and the rest is ignored.
    if (i < name_part.size() && name_part[i] == '.') {
        for (size_t j = 0; j < kExtensionLength && i + 1 + j < name_part.size(); ++j) {
            fields[kNameLength + j] = static_cast<uint8_t>(name_part[i + 1 + j]);
        }
    }
    return fields;
}

void find_start_cluster(Program& program) {
    const auto fields = fcb_name_fields(program.name_part.data());
    std::copy(fields.begin(), fields.end(), program.lookup_fcb.begin() + kFcbNameOffset);

    // Searching anywhere but the file's own directory could find another file of the same
    // name and mark its clusters as this file's.
    const char* directory = program.session.directory_part.data();
    if (directory[0] != '\0' && !change_to_path(program, directory)) return_to_menu();

    if (program.machine.find_first_fcb(program.lookup_fcb, program.dta) != 0) {
        fail_to_menu(program, texts::kFcbSearchFailed.data());
    }
    program.screen.print_text(texts::kStartClusterHead.data());
    program.start_cluster = static_cast<uint16_t>(program.dta[kDtaStartCluster] |
                                                  (program.dta[kDtaStartCluster + 1] << 8));
    format_decimal(program.start_cluster, program.screen, program.session.console, program.line);
    program.screen.print_text(texts::kStartClusterTail.data());
    if (program.keyboard.read_key_upper().outcome == KeyOutcome::Escape) return_to_menu();
}

}  // namespace zv
