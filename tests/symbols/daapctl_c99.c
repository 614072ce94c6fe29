/* The public header is C: a C99 program uses every list type and a few operations through it. */
#include <stddef.h>
#include <stdio.h>

#include "daapctl.h"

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
