/* The result list compiles as C99 with every warning an error. */
#include <stdio.h>
#include "q8api_results.h"

int main(void) {
    int found = 0;
    const Q8_RESULT code = q8_result_by_name("Q8_E_TIMEOUT", &found);
    printf("%s %s\n", q8_result_name(code), q8_result_meaning(code));
    return (found && code == Q8_E_TIMEOUT && Q8_RESULT_COUNT > 30) ? 0 : 1;
}
