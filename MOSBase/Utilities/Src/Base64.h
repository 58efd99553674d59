/* Base64 (standard alphabet, padded, no line breaks). */
#ifndef MOS_BASE64_H
#define MOS_BASE64_H

#ifdef __cplusplus
extern "C" {
#endif

/* Output size needed for n input bytes, including the NUL. */
#define BASE64_ENCODED_SIZE(n) ((((n) + 2) / 3) * 4 + 1)

/* Writes the encoding and a NUL into pszOut (BASE64_ENCODED_SIZE(iLen)
 * bytes); returns the number of characters, or -1 for a negative length or one
 * whose encoding would pass INT_MAX characters. */
int Base64_Encode(char *pszOut, const unsigned char *pData, int iLen);

#ifdef __cplusplus
}
#endif

#endif
