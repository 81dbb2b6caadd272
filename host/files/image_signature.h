// Whether a file holds a disk or volume image, so that no output ever replaces one: a map
// or a picture written over the wrong name would destroy what it was made from.
#pragma once

namespace zv::host {

// True when the file open for reading on `fd` holds a boot sector's signature (55h AAh at
// byte 510, as every MBR and FAT boot sector ends) or a GPT header ("EFI PART" at byte
// 512, or at byte 4096 on a disk of 4096-byte sectors). A file too short to hold a mark,
// one that cannot be read, and a PNG picture (its signature at byte 0, where no disk or
// volume has it) hold none.
bool holds_disk_image(int fd);

}  // namespace zv::host
