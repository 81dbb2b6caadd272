// The services of the PC and its disk operating system that the program stands on.
//
// The program core sees the machine only through this interface. Results and DOS error
// codes come back as values; no method throws. Two implementations exist: the Linux host
// (host/) and the fake machine of the tests (tests/).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zv {

// DOS error codes, as the file and disk services report them.
namespace dos_error {
inline constexpr uint16_t kNone = 0x00;
inline constexpr uint16_t kFileNotFound = 0x02;
inline constexpr uint16_t kPathNotFound = 0x03;
inline constexpr uint16_t kTooManyOpenFiles = 0x04;
inline constexpr uint16_t kAccessDenied = 0x05;
inline constexpr uint16_t kInvalidHandle = 0x06;
inline constexpr uint16_t kInvalidDrive = 0x0F;
inline constexpr uint16_t kNoMoreFiles = 0x12;
// Absolute disk read errors (the BIOS status in AH, the DOS code in AL).
inline constexpr uint16_t kGeneralFailure = 0x000C;
inline constexpr uint16_t kSectorNotFound = 0x0408;
}  // namespace dos_error

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenCells = kScreenRows * kScreenColumns;
inline constexpr int kVideoMemoryBytes = kScreenCells * 2;

inline constexpr uint16_t kColourVideoSegment = 0xB800;
inline constexpr uint16_t kMonochromeVideoSegment = 0xB000;

// The row that parks the hardware cursor off the screen.
inline constexpr uint8_t kParkedCursorRow = 25;

struct CursorPosition {
    uint8_t row = 0;
    uint8_t column = 0;
    bool operator==(const CursorPosition&) const = default;
};

// A key as the BIOS keyboard service gives it.
struct BiosKey {
    uint8_t character = 0;  // 0 for keys that give no character
    uint8_t scan = 0;
    bool operator==(const BiosKey&) const = default;
};

// A result of a DOS service that gives a value or an error code.
struct DosResult {
    uint16_t error = dos_error::kNone;  // 0 on success
    uint16_t value = 0;                 // handle, or byte count moved
    bool ok() const { return error == dos_error::kNone; }
};

// The request block of the large-volume absolute disk read (INT 25h, CX=FFFFh).
struct SectorRequest {
    uint32_t first_sector = 0;
    uint16_t sector_count = 0;
};

// Offsets inside the Get Device Parameters block (the BPB starts at offset 7).
namespace device_parameters {
inline constexpr size_t kSize = 64;
inline constexpr size_t kSpecialFunctions = 0x00;
inline constexpr size_t kDeviceType = 0x01;
inline constexpr size_t kBpb = 0x07;
inline constexpr size_t kBytesPerSector = 0x07;
inline constexpr size_t kSectorsPerCluster = 0x09;
inline constexpr size_t kReservedSectors = 0x0A;
inline constexpr size_t kFatCount = 0x0C;
inline constexpr size_t kRootEntries = 0x0D;
inline constexpr size_t kTotalSectors16 = 0x0F;
inline constexpr size_t kMediaDescriptor = 0x11;
inline constexpr size_t kSectorsPerFat = 0x12;
inline constexpr size_t kSectorsPerTrack = 0x14;
inline constexpr size_t kHeads = 0x16;
inline constexpr size_t kHiddenSectors = 0x18;
inline constexpr size_t kTotalSectors32 = 0x1C;
}  // namespace device_parameters
using DeviceParameterBlock = std::array<uint8_t, device_parameters::kSize>;

// An unopened file control block: drive, 8-byte name, 3-byte extension, 25 more bytes.
using FileControlBlock = std::array<uint8_t, 37>;
// The disk transfer area as the FCB search leaves it: one drive byte, then the 32-byte
// directory entry as it stands on the volume (starting cluster at offset 1 + 1Ah).
using DiskTransferArea = std::array<uint8_t, 128>;
inline constexpr size_t kDtaStartCluster = 1 + 0x1A;

// The command tail of the program segment prefix: a length byte, then the characters.
using CommandTail = std::array<uint8_t, 128>;

class Machine {
  public:
    virtual ~Machine() = default;

    // ---- Video (BIOS INT 10h) ----
    // AH=0Fh: the current video mode.
    virtual uint8_t get_video_mode() = 0;
    // AH=00h: set mode; leaves all 2,000 cells blank in 07h and the cursor at (0, 0).
    virtual void set_video_mode(uint8_t mode) = 0;
    // AH=02h, page 0. Row 25 parks the cursor off the screen.
    virtual void set_hardware_cursor(CursorPosition position) = 0;
    // AH=03h, page 0.
    virtual CursorPosition get_hardware_cursor() = 0;
    // AH=06h: scroll the window up by `lines` (0 blanks it), filling with `attribute`.
    virtual void scroll_window_up(uint8_t lines, uint8_t attribute, CursorPosition top_left,
                                  CursorPosition bottom_right) = 0;
    // AH=08h, page 0: the attribute of the cell under the hardware cursor.
    virtual uint8_t read_cell_attribute() = 0;
    // AH=12h BL=10h: the BL answer; it stays 10h when no EGA or VGA answers.
    virtual uint8_t get_ega_info() = 0;
    // The BIOS data area, segment 40h.
    virtual uint8_t bios_data_byte(uint16_t offset) = 0;
    virtual uint16_t bios_data_word(uint16_t offset) = 0;
    // IN from an I/O port (the CRT status port).
    virtual uint8_t read_port(uint16_t port) = 0;
    // The 4,000 bytes of text video memory at `segment` (B800h or B000h), character then
    // attribute per cell; empty for a segment with no video memory behind it.
    virtual std::span<uint8_t> video_memory(uint16_t segment) = 0;

    // ---- Keyboard and timer (BIOS INT 16h, INT 1Ah) ----
    // INT 16h AH=00h: wait for a key. Whatever was drawn reaches the display first.
    virtual BiosKey read_keyboard() = 0;
    // INT 1Ah AH=00h: the low 16 bits of the 18.2 Hz tick count.
    virtual uint16_t get_tick_count() = 0;

    // ---- DOS character output and process (INT 21h) ----
    // AH=02h: one character at the hardware cursor (CR, LF, BEL act; LF on row 24 scrolls).
    virtual void dos_char_out(uint8_t character) = 0;
    // AH=09h: the bytes up to the first "$".
    virtual void dos_print_string(std::span<const uint8_t> text) = 0;
    // AH=4Ah: shrink the program to its image.
    virtual void resize_memory() = 0;
    // AH=48h: a block of `paragraphs` × 16 bytes, or nothing when memory is short.
    virtual std::optional<std::vector<uint8_t>> allocate_memory(uint32_t paragraphs) = 0;
    // AH=30h: the major version number.
    virtual uint8_t get_dos_version() = 0;
    // AH=4Ch: records the return code; the program ends once its main loop unwinds.
    virtual void exit_program(uint8_t return_code) = 0;
    // PSP:80h, the command tail.
    virtual CommandTail command_tail() = 0;

    // ---- DOS drives and directories (INT 21h) ----
    // AH=19h: the default drive, 0 for A.
    virtual uint8_t get_default_drive() = 0;
    // AH=0Eh: 0 for A. Gives false for a drive that does not exist.
    virtual bool select_drive(uint8_t drive) = 0;
    // AH=47h DL=0: the default drive's directory, without drive and leading backslash
    // (at most 63 characters).
    virtual std::string get_current_directory() = 0;
    // AH=3Bh: the DOS error code, 0 on success.
    virtual uint16_t change_directory(const std::string& path) = 0;

    // ---- DOS handle files (INT 21h) ----
    // AH=3Dh AL=00h: open read-only; the handle in `value`.
    virtual DosResult open_file(const std::string& path) = 0;
    // AH=3Ch: create or empty a file; the handle in `value`.
    virtual DosResult create_file(const std::string& path, uint8_t attribute) = 0;
    // AH=3Fh: the byte count read in `value`.
    virtual DosResult read_file(uint16_t handle, std::span<uint8_t> buffer) = 0;
    // AH=40h: the byte count written in `value`.
    virtual DosResult write_file(uint16_t handle, std::span<const uint8_t> data) = 0;
    // AH=3Eh.
    virtual uint16_t close_file(uint16_t handle) = 0;
    // AH=11h: search the default drive's current directory; 0 on success, with the entry
    // left in `dta`.
    virtual uint8_t find_first_fcb(const FileControlBlock& fcb, DiskTransferArea& dta) = 0;

    // ---- DOS disk access ----
    // INT 21h AX=440Dh CX=0860h: `drive_number` 1 for A. The DOS error code, 0 on success.
    virtual uint16_t get_device_parameters(uint8_t drive_number, DeviceParameterBlock& block) = 0;
    // INT 25h, large-volume form: `drive_index` 0 for A. Reads `request.sector_count` sectors
    // into `buffer`, never past its end. The error code, 0 on success.
    virtual uint16_t absolute_read(uint8_t drive_index, const SectorRequest& request,
                                   std::span<uint8_t> buffer) = 0;
};

}  // namespace zv
