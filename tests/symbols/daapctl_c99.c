/* The public header is C: a C99 program uses every list type and a few operations through it. */
#include <stddef.h>
#include <stdio.h>

#include "daapctl.h"

/* The records' layout on both targets (C99 has no static_assert: an array of size -1 fails). */
#define LAYOUT(name, cond) typedef char layout_##name[(cond) ? 1 : -1]
LAYOUT(dir_next, offsetof(DIR_PATH_NODE, pNext) == 4096);
LAYOUT(dir_size, sizeof(DIR_PATH_NODE) == 4096 + sizeof(void*));
LAYOUT(pair_second, offsetof(STR_PAIR_NODE, pszSecond) == sizeof(void*));
LAYOUT(pair_next, offsetof(STR_PAIR_NODE, pNext) == 2 * sizeof(void*));
LAYOUT(pair_reserved, offsetof(STR_PAIR_NODE, iReserved) == 3 * sizeof(void*));
LAYOUT(type_next, offsetof(FILE_TYPE_NODE, pNext) == 256);

int main(void) {
    DIR_PATH_NODE dir = {{0}, NULL};
    STR_PAIR_NODE pair = {NULL, NULL, NULL, 0};
    FILE_TYPE_NODE type = {{0}, NULL};
    int (*log)(int, int, int*, STR_PAIR_NODE**) = Get_iTunesServer_Log;
    /* Linked and callable from C: a text the configuration can hold, and one it cannot. */
    if (Check_iTunesServer_Conf_Value("Music") != 0 || Check_iTunesServer_Conf_Value("a\"b") == 0) {
        fputs("Check_iTunesServer_Conf_Value answered wrongly from C\n", stderr);
        return 1;
    }
    if (g_pszNAS[0] == NULL || log == NULL || sizeof dir.szPath != 4096 || pair.pNext != NULL ||
        sizeof type.szType != 256) {
        fputs("the header's types are not as declared\n", stderr);
        return 1;
    }
    return 0;
}
