/*
 * Encodes bytes as padded standard Base64 text into a buffer the caller sizes with
 * BASE64_ENCODED_SIZE. Each full 3-byte group becomes four alphabet characters, a trailing one or
 * two bytes become two or three characters plus '=' padding, and a NUL ends the text.
 */
#include "Base64.h"

#include <limits.h>

/* Longest input whose encoding (4 characters per started 3 bytes) still
 * counts in an int. */
#define BASE64_MAX_INPUT ((INT_MAX / 4) * 3)

static const char s_szAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64_Encode(char *pszOut, const unsigned char *pData, int iLen)
{
    int i;
    int n = 0;

    if (!pszOut || iLen < 0 || iLen > BASE64_MAX_INPUT || (iLen > 0 && !pData)) {
        return -1;
    }
    /* The condition i + 2 < iLen takes only complete groups: with iLen 5 the loop runs once,
       leaving i at 3 and two bytes for the tail branch, which yields 4 + 4 = 8 characters. */
    for (i = 0; i + 2 < iLen; i += 3) {
        unsigned int v = ((unsigned int)pData[i] << 16) | ((unsigned int)pData[i + 1] << 8) |
                         pData[i + 2];
        pszOut[n++] = s_szAlphabet[(v >> 18) & 0x3F];
        pszOut[n++] = s_szAlphabet[(v >> 12) & 0x3F];
        pszOut[n++] = s_szAlphabet[(v >> 6) & 0x3F];
        pszOut[n++] = s_szAlphabet[v & 0x3F];
    }
    if (iLen - i == 1) {
        unsigned int v = (unsigned int)pData[i] << 16;
        pszOut[n++] = s_szAlphabet[(v >> 18) & 0x3F];
        pszOut[n++] = s_szAlphabet[(v >> 12) & 0x3F];
        pszOut[n++] = '=';
        pszOut[n++] = '=';
    } else if (iLen - i == 2) {
        unsigned int v = ((unsigned int)pData[i] << 16) | ((unsigned int)pData[i + 1] << 8);
        pszOut[n++] = s_szAlphabet[(v >> 18) & 0x3F];
        pszOut[n++] = s_szAlphabet[(v >> 12) & 0x3F];
        pszOut[n++] = s_szAlphabet[(v >> 6) & 0x3F];
        pszOut[n++] = '=';
    }
    pszOut[n] = '\0';
    return n;
}
