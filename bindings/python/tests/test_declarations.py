"""The package against the C headers: the 63 declarations, the result list, sizes and version.

The headers are parsed as text, so a change of one argument in q8api.h (its width, its
signedness, const, a pointer) fails here until the ctypes declaration follows it."""

import ctypes
import re

import pytest

import q8api
from q8api import _lib
from q8api._results import RESULTS

DECLARATION = re.compile(r"Q8_EXPORT\s+Q8_RESULT\s+Q8_CALL\s+(Q8_\w+)\s*\(([^)]*)\)\s*;")

# What each C type of the header is to ctypes: (is a pointer, const, size, signed, struct).
C_TYPES = {
    "int32_t": (False, False, 4, True, None),
    "uint32_t": (False, False, 4, False, None),
    "Q8_HANDLE": (False, False, ctypes.sizeof(ctypes.c_void_p), False, None),
}


def c_argument(text):
    """(pointer, const, pointee or value size, signed, struct name) of one C parameter."""
    words = text.replace("*", " * ").split()
    const = "const" in words
    pointer = words.count("*")
    base = [w for w in words if w not in ("const", "*")][0]
    assert pointer <= 1, text
    if base == "ReaderStatus":
        return (True, const, 8, False, "ReaderStatus")
    if base == "Q8_HANDLE" and pointer:
        return (True, const, ctypes.sizeof(ctypes.c_void_p), False, None)
    sizes = {"uint8_t": (1, False), "int32_t": (4, True), "uint32_t": (4, False),
             "Q8_HANDLE": (ctypes.sizeof(ctypes.c_void_p), False)}
    size, signed = sizes[base]
    return (bool(pointer), const, size, signed, None)


def ctypes_argument(t):
    """The same description of a ctypes argument type."""
    if t is ctypes.c_char_p:
        return (True, True, 1, False, None)  # const uint8_t *: the package passes bytes
    if t is ctypes.c_void_p:
        return (False, False, ctypes.sizeof(t), False, None)
    if hasattr(t, "_type_") and isinstance(t._type_, type):  # POINTER(x)
        target = t._type_
        if issubclass(target, ctypes.Structure):
            return (True, False, ctypes.sizeof(target), False, "ReaderStatus")
        if target is ctypes.c_void_p:
            return (True, False, ctypes.sizeof(target), False, None)
        return (True, False, ctypes.sizeof(target), target(-1).value < 0, None)
    return (False, False, ctypes.sizeof(t), t(-1).value < 0, None)


def header_declarations(text):
    found = {}
    for name, params in DECLARATION.findall(text):
        found[name] = [c_argument(p) for p in params.split(",")]
    return found


def test_every_function_of_the_header_is_declared_alike(header_text):
    declared = header_declarations(header_text("q8api.h"))
    exported = re.findall(r"^\s*(Q8_\w+)", header_text("q8api.def"), re.M)
    assert len(declared) == 63
    assert sorted(declared) == sorted(exported)
    assert list(_lib.FUNCTIONS) == list(declared)  # same names, same order
    for name, params in declared.items():
        ours = [ctypes_argument(t) for t in _lib.FUNCTIONS[name]]
        assert ours == params, name


def test_the_library_takes_every_declaration():
    lib = q8api.library()
    for name, argtypes in _lib.FUNCTIONS.items():
        fn = getattr(lib, name)
        assert fn.argtypes == list(argtypes) and fn.restype is ctypes.c_uint32, name


def test_the_status_record_matches_the_header(header_text):
    body = re.search(r"typedef struct ReaderStatus \{(.*?)\} ReaderStatus;",
                     header_text("q8api.h"), re.S).group(1)
    fields = re.findall(r"(u?int\d+_t)\s+(\w+)(?:\[(\d+)\])?;", body)
    assert [(name, int(n or 1)) for _, name, n in fields] == [
        (f[0], getattr(f[1], "_length_", 1)) for f in _lib.ReaderStatusStruct._fields_]
    assert ctypes.sizeof(_lib.ReaderStatusStruct) == 8
    for (ctype, name, _), (fname, ftype) in zip(fields, _lib.ReaderStatusStruct._fields_):
        element = ftype._type_ if isinstance(getattr(ftype, "_type_", None), type) else ftype
        assert ctypes.sizeof(element) * 8 == int(re.search(r"\d+", ctype).group()), name
        assert (element(-1).value < 0) == (not ctype.startswith("u")), name


def test_the_result_table_is_the_header_list(header_text):
    text = header_text("q8api_results.h")
    listed = [(n, int(v, 16), m) for n, v, m in
              re.findall(r'X\((Q8_\w+),\s*(0x[0-9A-Fa-f]+)u,\s*"((?:[^"\\]|\\.)*)"\)', text)]
    assert len(listed) == text.count("    X(")
    assert [tuple(r) for r in RESULTS] == listed


def test_buffers_hold_every_reply_the_header_allows(header_text, q8_reader):
    sizes = dict((n, int(v)) for n, v in re.findall(
        r"^#define\s+(Q8_(?:MAX_\w+|SENSOR_BLOCK_LEN))\s+(\d+)u", header_text("q8api.h"), re.M))
    assert ctypes.sizeof(q8_reader._reply) == sizes["Q8_MAX_REPLY_DATA_LEN"]
    assert q8api.MAX_APDU == sizes["Q8_MAX_APDU_LEN"]
    assert _lib.MAX_ATR == sizes["Q8_MAX_ATR_LEN"]
    assert len(q8_reader.sensors()) == sizes["Q8_SENSOR_BLOCK_LEN"]


def test_the_package_carries_the_header_version(header_text):
    assert q8api.__version__ == re.search(r'Q8API_VERSION_STRING "([^"]+)"',
                                          header_text("q8api.h")).group(1)
    assert q8api.library_version(q8api.library()) == q8api.__version__


@pytest.mark.parametrize("call", [
    lambda lib: lib.Q8_MoveCard(None, "1"),
    lambda lib: lib.Q8_CpuTransmit(None, 0x33, "text", 4, None, None),
    lambda lib: lib.Q8_Connect(1, 9600, 0),
    lambda lib: lib.Q8_GetCRStatus(None, ctypes.byref(ctypes.c_uint32())),
])
def test_a_wrong_raw_call_fails_in_python(call):
    with pytest.raises((ctypes.ArgumentError, TypeError)):
        call(q8api.library())
