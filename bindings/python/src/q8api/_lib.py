"""Finding the shared library and declaring its 63 functions for ctypes.

Every function is declared with its exact argument types, so that a call with a wrong argument
raises ctypes.ArgumentError in Python instead of reaching the library with a bad value.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import re
import sys
import threading
from pathlib import Path
from typing import Dict, List, Optional, Sequence, Tuple

from .protocol import MAX_APDU_LEN, MAX_ATR_LEN, MAX_REPLY_DATA_LEN, SENSOR_BLOCK_LEN

# Every buffer the package hands the library holds the most data one reply carries, so no reply
# a function allows can overflow it.  The older names of the sizes stay for callers that use
# them.
MAX_REPLY_DATA = MAX_REPLY_DATA_LEN
MAX_APDU = MAX_APDU_LEN
MAX_ATR = MAX_ATR_LEN
SENSOR_BYTES = SENSOR_BLOCK_LEN


class ReaderStatusStruct(ctypes.Structure):
    """The C record ReaderStatus (8 bytes) that Q8_GetCRStatus fills."""

    _fields_ = [
        ("st0", ctypes.c_uint8),
        ("st1", ctypes.c_uint8),
        ("reserved", ctypes.c_uint8 * 2),
        ("st2", ctypes.c_int32),
    ]


_H = ctypes.c_void_p  # Q8_HANDLE
_U32 = ctypes.c_uint32
_I32 = ctypes.c_int32
_IN = ctypes.c_char_p  # const uint8_t *: takes a bytes object as it is, without a copy
_OUT = ctypes.POINTER(ctypes.c_uint8)  # uint8_t *
_PU32 = ctypes.POINTER(ctypes.c_uint32)
_PI32 = ctypes.POINTER(ctypes.c_int32)

_ACTIVATE = (_H, _OUT, _OUT, _PU32, _U32)  # handle, transmitCode, atr, atrLen, option
_WARM_RESET = (_H, _OUT, _OUT, _PU32)
_TRANSMIT = (_H, _U32, _IN, _U32, _OUT, _PU32)  # handle, code, apdu, apduLen, response, len
_RF_TRANSMIT = (_H, _IN, _U32, _OUT, _PU32)
_ANSWER = (_H, _OUT, _PU32)
_READ = (_H, _U32, _U32, _OUT, _PU32)  # handle, address, length, data, dataLen
_WRITE = (_H, _U32, _U32, _IN)  # handle, address, length, data
_PSC = (_H, _IN)
_ONLY = (_H,)
_BYTE_OUT = (_H, _OUT)
_NUMBER = (_H, _U32)
_FLAG_OUT = (_H, _PI32)
_MF_VALUE = (_H, _U32, _U32, _I32)  # handle, sector, block, value

# Every exported function, in the order of q8api.h, with its argument types.
FUNCTIONS: Dict[str, Tuple[type, ...]] = {
    "Q8_Connect": (_I32, _U32, _U32, ctypes.POINTER(ctypes.c_void_p)),
    "Q8_Disconnect": _ONLY,
    "Q8_SetCRAddress": _NUMBER,
    "Q8_GetCRAddress": _BYTE_OUT,
    "Q8_GetCRStatus": (_H, ctypes.POINTER(ReaderStatusStruct)),
    "Q8_GetSenserDetail": _BYTE_OUT,
    "Q8_Initialize": (_H, _U32, _U32, _OUT, _PU32),
    "Q8_MoveCard": _NUMBER,
    "Q8_PermitInsertion": _ONLY,
    "Q8_DenieInsertion": _ONLY,
    "Q8_DetectIccType": _BYTE_OUT,
    "Q8_DetectRfcType": _BYTE_OUT,
    "Q8_CpuActivate": _ACTIVATE,
    "Q8_CpuWarmReset": _WARM_RESET,
    "Q8_CpuDeactivate": _ONLY,
    "Q8_CpuGetStatus": _BYTE_OUT,
    "Q8_CpuTransmit": _TRANSMIT,
    "Q8_SamActivate": _ACTIVATE,
    "Q8_SamWarmReset": _WARM_RESET,
    "Q8_SamDeactivate": _ONLY,
    "Q8_SamGetStatus": (_H, _OUT, _OUT),
    "Q8_SamTransmit": _TRANSMIT,
    "Q8_SamSelect": _NUMBER,
    "Q8_Sle4442Activate": _ANSWER,
    "Q8_Sle4428Activate": _ANSWER,
    "Q8_Sle4442Deactivate": _ONLY,
    "Q8_Sle4428Deactivate": _ONLY,
    "Q8_Sle4442GetStatus": _FLAG_OUT,
    "Q8_Sle4428GetStatus": _FLAG_OUT,
    "Q8_Sle4442ReadMainMemory": _READ,
    "Q8_Sle4442ReadProtectionMemory": _READ,
    "Q8_Sle4442ReadSecurityMemory": _READ,
    "Q8_Sle4442UpdateMainMemory": _WRITE,
    "Q8_Sle4442WriteProtectionMemory": _WRITE,
    "Q8_Sle4442VerifyPSC": _PSC,
    "Q8_Sle4442UpdatePSC": _PSC,
    "Q8_Sle4442WriteErrorCounter": _NUMBER,
    "Q8_Sle4428ReadMainMemory": _READ,
    "Q8_Sle4428ReadProtectionBits": _READ,
    "Q8_Sle4428WriteWithoutPB": _WRITE,
    "Q8_Sle4428WriteWithPB": _WRITE,
    "Q8_Sle4428WriteWithDataComparison": _WRITE,
    "Q8_Sle4428VerifyPSC": _PSC,
    "Q8_I2cActivate": _NUMBER,
    "Q8_I2cDeactivate": _ONLY,
    "Q8_I2cGetStatus": _BYTE_OUT,
    "Q8_I2cReadMemory": _READ,
    "Q8_I2cWriteMemory": _WRITE,
    "Q8_RfcActivate": (_H, _OUT, _PU32, _U32, _U32),
    "Q8_RfcDeactivate": _ONLY,
    "Q8_RfcGetStatus": _BYTE_OUT,
    "Q8_TypeACpuTransmit": _RF_TRANSMIT,
    "Q8_TypeBCpuTransmit": _RF_TRANSMIT,
    "Q8_MfVerifyPassword": (_H, _U32, _I32, _IN),
    "Q8_MfUpdatePassword": (_H, _U32, _IN),
    "Q8_MfLoadPassword": (_H, _U32, _I32),
    "Q8_MfDownloadPassword": (_H, _U32, _I32, _IN),
    "Q8_MfReadSector": (_H, _U32, _U32, _U32, _OUT, _PU32),
    "Q8_MfWriteSector": (_H, _U32, _U32, _U32, _IN),
    "Q8_MfInitializeValue": _MF_VALUE,
    "Q8_MfReadValue": (_H, _U32, _U32, _PI32),
    "Q8_MfIncrementValue": _MF_VALUE,
    "Q8_MfDecrementValue": _MF_VALUE,
}

ENV_LIBRARY = "Q8API_LIBRARY"


class LibraryNotFoundError(OSError):
    """The shared library could not be found or loaded."""


def _loader() -> type:
    # 32-bit Windows exports the functions with the standard calling convention (the callee pops
    # the arguments); 64-bit Windows and every other platform have one convention.
    if sys.platform == "win32" and ctypes.sizeof(ctypes.c_void_p) == 4:
        return ctypes.WinDLL  # type: ignore[attr-defined]
    return ctypes.CDLL


def _file_names() -> List[str]:
    if sys.platform == "win32":
        return ["q8api.dll"]
    if sys.platform == "darwin":
        return ["libq8api.dylib", "libq8api.1.dylib"]
    return ["libq8api.so", "libq8api.so.1"]


def _beside_package() -> List[Path]:
    here = Path(__file__).resolve().parent
    found = []
    for folder in (here, here.parent):
        for name in _file_names():
            if (folder / name).is_file():
                found.append(folder / name)
    return found


def _system_names() -> List[str]:
    names = []
    if sys.platform not in ("win32", "darwin"):
        names.append("libq8api.so.1")  # the soname: LD_LIBRARY_PATH, then the loader's cache
    found = ctypes.util.find_library("q8api")  # PATH on Windows, ldconfig and the compiler here
    if found:
        names.append(found)
    return names


def declare(lib: ctypes.CDLL) -> ctypes.CDLL:
    """Gives every function of lib its argument and result types; returns lib."""
    for name, argtypes in FUNCTIONS.items():
        fn = getattr(lib, name)
        fn.argtypes = list(argtypes)
        fn.restype = ctypes.c_uint32
    return lib


def load(path: Optional[str] = None) -> ctypes.CDLL:
    """Loads and declares the library: path, else $Q8API_LIBRARY, else the file beside the
    package, else the system's search.  Raises LibraryNotFoundError naming what was tried."""
    loader = _loader()
    explicit = path or os.environ.get(ENV_LIBRARY)
    candidates: Sequence[str]
    if explicit:
        candidates = [explicit]
    else:
        candidates = [str(p) for p in _beside_package()] + _system_names()
    tried = []
    for candidate in candidates:
        try:
            lib = loader(candidate)
        except OSError as e:
            tried.append(f"{candidate} ({e})")
            continue
        try:
            return declare(lib)
        except AttributeError as e:
            tried.append(f"{candidate} (not the q8api library: {e})")
    where = "; ".join(tried) if tried else "no file named " + " or ".join(_file_names())
    raise LibraryNotFoundError(
        f"cannot load the q8api library: {where}. Set {ENV_LIBRARY} to the library's path, "
        "or install it where the system finds shared libraries"
    )


_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None


def library() -> ctypes.CDLL:
    """The loaded library, declared; loaded on first use (see load)."""
    global _library
    with _lock:
        if _library is None:
            _library = load()
        return _library


def library_path(lib: ctypes.CDLL) -> Optional[str]:
    """The file the library was loaded from, links resolved, when it can be told."""
    name = getattr(lib, "_name", None)
    if name and os.path.isabs(name) and os.path.exists(name):
        return os.path.realpath(name)
    try:
        with open("/proc/self/maps", encoding="utf-8", errors="replace") as maps:
            for line in maps:
                field = line.split(maxsplit=5)
                if len(field) == 6 and re.search(r"/libq8api\.so[.\d]*$", field[5].strip()):
                    return os.path.realpath(field[5].strip())
    except OSError:
        pass
    return None


def library_version(lib: ctypes.CDLL) -> Optional[str]:
    """The library's release, read from its file name (libq8api.so.1.2.0): the library exports
    no function that gives it."""
    path = library_path(lib)
    if path:
        m = re.search(r"\.so\.(\d+\.\d+\.\d+)$", path)
        if m:
            return m.group(1)
    return None
