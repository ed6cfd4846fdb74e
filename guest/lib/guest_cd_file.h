/* Files of a disc's root folder as our guest programs read them: the
 * primary volume descriptor, the root folder's first sector, then the
 * file's first sector straight to its destination by CD-ROM DMA (channel 3
 * must be enabled in DPCR). */
#ifndef KELVANE_GUEST_CD_FILE_H
#define KELVANE_GUEST_CD_FILE_H

/* 1 when the file ("OVL_A.BIN") was found and its first sector read to dst. */
int cd_load_file(const char* name, unsigned dst);

#endif
