/**
 * @file q8api_results.h
 * @brief Every result code of q8api.h by name, with its meaning.
 *
 * The one list of the codes a call can return: q8ctl, the tests and the
 * language bindings take their names and texts from here (or check their own
 * tables against it), so a code added to the library cannot be missed by any
 * of them.  Nothing here is exported by the library; the look-ups are inline.
 *
 *     #include <q8api_results.h>
 *     printf("%s: %s\n", q8_result_name(r), q8_result_meaning(r));
 *
 * Q8_RESULT_LIST(X) expands X(NAME, VALUE, "meaning") once per code, one
 * code per line, in the order of q8api.h.  Several device error digit pairs
 * share a code (see q8api.h); each code appears here once.
 *
 * This header compiles as C99 and as C++ and includes only q8api.h.
 */
#ifndef Q8API_RESULTS_H
#define Q8API_RESULTS_H

#include "q8api.h"

/**
 * The list: X(NAME, VALUE, "meaning") once per code, in the order of q8api.h.
 * @param X  a macro of three arguments: the code's name, its value and its
 *           meaning as a string
 */
/* clang-format off */
#define Q8_RESULT_LIST(X) \
    X(Q8_OK,                  0x0000u, "the operation succeeded") \
    X(Q8_E_PORT_UNAVAILABLE,  0x3000u, "the serial port is absent, may not be opened, or is held by another connection") \
    X(Q8_E_CONNECT_FAILED,    0x3002u, "the port opened, but the reader did not answer the connect command") \
    X(Q8_E_BAD_REPLY,         0x3010u, "the reply was damaged (LEN below 5, wrong BCC), of an unknown type, or not what the call expects") \
    X(Q8_E_TIMEOUT,           0x3011u, "no ACK after two sendings of the command, or no complete reply after two ENQs") \
    X(Q8_E_COMM_FAILURE,      0x3021u, "the port could not be configured, purged, read, written or closed, or the reader gave unknown error digits") \
    X(Q8_E_BUFFER_TOO_SMALL,  0x4000u, "the reply carried more data than the caller's buffer holds") \
    X(Q8_E_INVALID_HANDLE,    0x4001u, "the handle is null or not an open connection") \
    X(Q8_E_DATA_TOO_LONG,     0x4010u, "the command would exceed LEN 1018, or the reply announced more") \
    X(Q8_E_OUT_OF_MEMORY,     0x4020u, "Q8_Connect could not allocate the reader object") \
    X(Q8_E_INVALID_PARAMETER, 0x4E01u, "a required pointer is null, or the reader refused a parameter (error digits '0''1' or '0''4')") \
    X(Q8_E_DEVICE_00,         0x4E00u, "the reader refused the command with error digits '0''0'") \
    X(Q8_E_DEVICE_02,         0x4E02u, "the reader refused the command with error digits '0''2'") \
    X(Q8_E_DEVICE_03,         0x4E03u, "the reader refused the command with error digits '0''3' or '6''2'") \
    X(Q8_E_DEVICE_05,         0x4E05u, "the reader refused the command with error digits '0''5'") \
    X(Q8_E_DEVICE_10,         0x4E10u, "the reader refused the command with error digits '1''0'") \
    X(Q8_E_DEVICE_12,         0x4E12u, "the reader refused the command with error digits '1''2'") \
    X(Q8_E_DEVICE_13,         0x4E13u, "the reader refused the command with error digits '1''3'") \
    X(Q8_E_DEVICE_14,         0x4E14u, "the reader refused the command with error digits '1''4'") \
    X(Q8_E_DEVICE_40,         0x4E40u, "the reader refused the command with error digits '4''0'") \
    X(Q8_E_DEVICE_41,         0x4E41u, "the reader refused the command with error digits '4''1'") \
    X(Q8_E_DEVICE_43,         0x4E43u, "the reader refused the command with error digits '4''3'") \
    X(Q8_E_DEVICE_45,         0x4E45u, "the reader refused the command with error digits '4''5'") \
    X(Q8_E_DEVICE_50,         0x4E50u, "the reader refused the command with error digits '5''0'") \
    X(Q8_E_DEVICE_51,         0x4E51u, "the reader refused the command with error digits '5''1'") \
    X(Q8_E_DEVICE_60,         0x4E60u, "the reader refused the command with error digits '6''0'") \
    X(Q8_E_DEVICE_61,         0x4E61u, "the reader refused the command with error digits '6''1'") \
    X(Q8_E_DEVICE_65,         0x4E65u, "the reader refused the command with error digits '6''5'") \
    X(Q8_E_DEVICE_66,         0x4E66u, "the reader refused the command with error digits '6''6'") \
    X(Q8_E_DEVICE_67,         0x4E67u, "the reader refused the command with error digits '6''7'") \
    X(Q8_E_DEVICE_68,         0x4E68u, "the reader refused the command with error digits '6''8'") \
    X(Q8_E_DEVICE_69,         0x4E69u, "the reader refused the command with error digits '6''9'") \
    X(Q8_E_DEVICE_A1,         0x4EA1u, "the reader refused the command with error digits 'A''0'") \
    X(Q8_E_DEVICE_A2,         0x4EA2u, "the reader refused the command with error digits 'A''1'") \
    X(Q8_E_DEVICE_B0,         0x4EB0u, "the reader refused the command with error digits 'B''0'") \
    X(Q8_E_CARD_STATUS,       0x6F00u, "the card answered with a status word other than 90 00 and those below") \
    X(Q8_E_CARD_6F01,         0x6F01u, "the card answered 6F 01") \
    X(Q8_E_CARD_6F02,         0x6F02u, "the card answered 6F 02") \
    X(Q8_E_CARD_6B00,         0x6B00u, "the card answered 6B 00 (wrong parameters)") \
    X(Q8_E_CARD_6700,         0x6700u, "the card answered 67 00 (wrong length)")
/* clang-format on */

#define Q8_RESULT_COUNT_ONE_(name, value, meaning) +1
/** The number of codes in the list. */
#define Q8_RESULT_COUNT (0 Q8_RESULT_LIST(Q8_RESULT_COUNT_ONE_))

/* Each value of the list is the value of the macro of the same name in
 * q8api.h: a code changed in one place and not the other stops the build. */
#define Q8_RESULT_CHECK_ONE_(name, value, meaning) \
    typedef char q8_result_check_##name[((name) == (value)) ? 1 : -1];
Q8_RESULT_LIST(Q8_RESULT_CHECK_ONE_)

#ifdef __cplusplus
extern "C" {
#endif

/**
 * The code's name ("Q8_E_TIMEOUT"), or NULL for a value no call returns.
 * @param code  a result code
 * @return the name, a static string
 */
static inline const char *q8_result_name(Q8_RESULT code) {
#define Q8_RESULT_NAME_ONE_(name, value, meaning) \
    if (code == (value)) return #name;
    Q8_RESULT_LIST(Q8_RESULT_NAME_ONE_)
#undef Q8_RESULT_NAME_ONE_
    return 0;
}

/**
 * What the code means, in one line, or NULL for a value no call returns.
 * @param code  a result code
 * @return the meaning, a static string
 */
static inline const char *q8_result_meaning(Q8_RESULT code) {
#define Q8_RESULT_MEANING_ONE_(name, value, meaning) \
    if (code == (value)) return meaning;
    Q8_RESULT_LIST(Q8_RESULT_MEANING_ONE_)
#undef Q8_RESULT_MEANING_ONE_
    return 0;
}

/**
 * The code that a name gives ("Q8_E_TIMEOUT" -> 0x3011); 0 with *found
 * cleared for a name not in the list (found may be NULL).
 * @param text   the name, exactly as q8api.h spells it
 * @param found  receives 1 when the name is in the list, else 0; or NULL
 * @return the code, or 0
 */
static inline Q8_RESULT q8_result_by_name(const char *text, int *found) {
    const char *a;
    const char *b;
#define Q8_RESULT_BY_NAME_ONE_(name, value, meaning)           \
    for (a = text, b = #name; a && *a && *a == *b; ++a, ++b) { \
    }                                                          \
    if (a && *a == '\0' && *b == '\0') {                       \
        if (found) *found = 1;                                 \
        return (value);                                        \
    }
    Q8_RESULT_LIST(Q8_RESULT_BY_NAME_ONE_)
#undef Q8_RESULT_BY_NAME_ONE_
    if (found) *found = 0;
    return 0;
}

#ifdef __cplusplus
}
#endif

#endif /* Q8API_RESULTS_H */
