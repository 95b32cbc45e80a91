/*
 * q8_pcsc.h - what a PC/SC application needs to know of the q8api reader
 * driver (libifd_q8.so): which pcscd reader is which slot, and the control
 * codes of the mechanism for SCardControl.
 *
 * Slots.  pcscd lists one reader per slot, named FRIENDLYNAME followed by
 * the reader and slot numbers ("Q8 reader 00 00", "Q8 reader 00 01", ...):
 *   slot 0      the contact position: CPU cards (T=0 or T=1 as the card says)
 *   slot 1      the contactless position: Type A and Type B CPU cards and
 *               Mifare Classic 1K and 4K, with the PC/SC pseudo-APDUs
 *               (FF CA, FF 82, FF 86, FF 88, FF B0, FF D6)
 *   slot 2 + n  SAM n + 1 (as many as the configuration's sams= option)
 *
 * Control codes.  Each acts on the whole reader, whichever of its slots the
 * application connected to (SCARD_SHARE_DIRECT needs no card).  None takes
 * input bytes.  The answer is the data (if any) followed by two bytes, the
 * reader's result code high byte first: 00 00 when the reader carried the
 * command out, otherwise the q8api result (4E 10: no card to move, 4E 13:
 * the capture bin is full, ...; q8api_results.h names them).  A reader
 * that cannot be reached fails the call itself (SCARD_E_NOT_TRANSACTED);
 * an unknown code gives SCARD_E_UNSUPPORTED_FEATURE.
 *
 * This header compiles as C99 and as C++ and includes nothing.
 */
#ifndef Q8_PCSC_H
#define Q8_PCSC_H

#define Q8_PCSC_SLOT_CONTACT 0
#define Q8_PCSC_SLOT_CONTACTLESS 1
#define Q8_PCSC_SLOT_FIRST_SAM 2
#define Q8_PCSC_MAX_SAMS 4

/* pcsc-lite's SCARD_CTL_CODE(code) on Linux and macOS. */
#define Q8_PCSC_CTL_CODE(code) (0x42000000u + (code))

/* clang-format off */
#define Q8_PCSC_GET_STATUS     Q8_PCSC_CTL_CODE(3500) /* St0 St1 St2 as the reader sent them, then the result */
#define Q8_PCSC_GET_SENSORS    Q8_PCSC_CTL_CODE(3501) /* the Q8_SENSOR_BLOCK_LEN sensor bytes, then the result */
#define Q8_PCSC_EJECT          Q8_PCSC_CTL_CODE(3502) /* move the card to the gate, held there for the person */
#define Q8_PCSC_CAPTURE        Q8_PCSC_CTL_CODE(3503) /* move the card into the capture bin */
#define Q8_PCSC_TO_CONTACT     Q8_PCSC_CTL_CODE(3504) /* move the card to the contact position */
#define Q8_PCSC_TO_CONTACTLESS Q8_PCSC_CTL_CODE(3505) /* move the card to the contactless position */
#define Q8_PCSC_PERMIT         Q8_PCSC_CTL_CODE(3506) /* let a card in */
#define Q8_PCSC_DENY           Q8_PCSC_CTL_CODE(3507) /* refuse cards at the gate */
/* clang-format on */

#endif /* Q8_PCSC_H */
