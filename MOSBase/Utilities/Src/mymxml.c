/* XML access layer over Mini-XML. */
#define _POSIX_C_SOURCE 200809L

#include "mymxml.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "OSULog.h"
#include "mxmlalloc.h"

#define MYMXML_MAX_ATTR_LIST (MYMXML_MAX_NAV_LEN - 2)

typedef struct {
    char szName[MYMXML_MAX_NAV_LEN];
    char szAttrs[MYMXML_MAX_NAV_LEN];
    int iHasAttrs;
} TStep;

/* ---- documents ------------------------------------------------------------ */

/* Parser complaints go to the log instead of standard error. */
static void ErrorToLog(const char *pszMessage)
{
    XXprintf("mxml: %s.\r\n", pszMessage ? pszMessage : "");
}

MYMXML *mymxmlNew(const char *pszVersion, const char *pszEncoding)
{
    MYMXML *pDoc = (MYMXML *)mxml_calloc(1, sizeof(MYMXML));

    if (!pDoc) {
        return NULL;
    }
    mxmlSetWrapMargin(0);
    if (pszVersion) {
        char szDecl[160];
        int n = snprintf(szDecl, sizeof(szDecl), "?xml version=\"%s\" encoding=\"%s\"?", pszVersion,
                         (pszEncoding && strcmp(pszEncoding, "gb2312") == 0) ? "gb2312" : "utf-8");
        if (n < 0 || (size_t)n >= sizeof(szDecl) || strchr(pszVersion, '"')) {
            XXprintf("mymxmlNew bad version text.\r\n");
            mxml_free(pDoc);
            return NULL;
        }
        pDoc->pTop = mxmlNewElement(MXML_NO_PARENT, szDecl);
        if (!pDoc->pTop) {
            mxml_free(pDoc);
            return NULL;
        }
        pDoc->iHasDecl = 1;
    }
    return pDoc;
}

/* ---- the nesting guard ------------------------------------------------------ */

/* The guard reads outside text as the loader (Mini-XML 3, text loaded under a
 * holder element with opaque values) reads it, character by character, and
 * counts the elements the loader would have open at once. Wherever the loader
 * stops on an error it builds nothing more, so the guard may stop there too or
 * read on; it never skips text that the loader reads as markup. */

#define GUARD_EOF (-1)

typedef struct {
    const unsigned char *p; /* next byte of the text */
} TGuardText;

/* The next character as the loader's reader gives it: UTF-8 decoded, a byte
 * order mark U+FEFF skipped wherever it stands, and the end (GUARD_EOF) at the
 * terminating NUL, a control character other than tab, line feed and carriage
 * return, or a malformed sequence, where the loader's reader ends too. */
static int GuardNext(TGuardText *pText)
{
    for (;;) {
        const unsigned char *p = pText->p;
        int ch = p[0];
        int n;
        int i;

        if (ch == 0) {
            return GUARD_EOF;
        }
        if (ch < 0x80) {
            if (ch < ' ' && ch != '\n' && ch != '\r' && ch != '\t') {
                return GUARD_EOF;
            }
            pText->p = p + 1;
            return ch;
        }
        if ((ch & 0xe0) == 0xc0) {
            n = 1;
            ch &= 0x1f;
        } else if ((ch & 0xf0) == 0xe0) {
            n = 2;
            ch &= 0x0f;
        } else if ((ch & 0xf8) == 0xf0) {
            n = 3;
            ch &= 0x07;
        } else {
            return GUARD_EOF;
        }
        for (i = 1; i <= n; i++) {
            if ((p[i] & 0xc0) != 0x80) {
                return GUARD_EOF;
            }
            ch = (ch << 6) | (p[i] & 0x3f);
        }
        if ((n == 1 && ch < 0x80) || (n == 2 && ch < 0x800) || (n == 3 && ch < 0x10000)) {
            return GUARD_EOF;
        }
        pText->p = p + n + 1;
        if (ch != 0xfeff) {
            return ch;
        }
    }
}

static int GuardIsSpace(int ch)
{
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n';
}

static int GuardIsAlnum(int ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}

/* An entity after '&', as the loader reads it: its value, or GUARD_EOF where
 * the loader stops on it (not closed by ';', too long, unknown, or a control
 * character). */
static int GuardEntity(TGuardText *pText)
{
    char szEntity[64];
    size_t n = 0;
    int ch;
    int iValue;

    while ((ch = GuardNext(pText)) != GUARD_EOF) {
        if (ch > 126 || (!GuardIsAlnum(ch) && ch != '#')) {
            break;
        }
        if (n >= sizeof(szEntity) - 1) {
            return GUARD_EOF;
        }
        szEntity[n++] = (char)ch;
    }
    szEntity[n] = '\0';
    if (ch != ';') {
        return GUARD_EOF;
    }
    if (szEntity[0] == '#') {
        iValue = szEntity[1] == 'x' ? (int)strtol(szEntity + 2, NULL, 16) : (int)strtol(szEntity + 1, NULL, 10);
    } else {
        iValue = mxmlEntityGetValue(szEntity);
    }
    if (iValue < ' ' && iValue != '\n' && iValue != '\r' && iValue != '\t') {
        return GUARD_EOF;
    }
    return iValue;
}

/* What the guard keeps of the loader's buffer for a tag: its length in bytes
 * (a character above 0x7F takes two to four, none of them ASCII, kept as
 * 0x80), its first bytes and its last three. */
typedef struct {
    size_t uiLen;
    unsigned char aFirst[9];
    unsigned char aLast[3];
} TGuardBuffer;

static void GuardAdd(TGuardBuffer *pBuf, int ch)
{
    int iBytes = ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
    int i;

    for (i = 0; i < iBytes; i++) {
        unsigned char b = iBytes == 1 ? (unsigned char)ch : 0x80;
        if (pBuf->uiLen < sizeof(pBuf->aFirst)) {
            pBuf->aFirst[pBuf->uiLen] = b;
        }
        pBuf->aLast[0] = pBuf->aLast[1];
        pBuf->aLast[1] = pBuf->aLast[2];
        pBuf->aLast[2] = b;
        pBuf->uiLen++;
    }
}

static int GuardIs(const TGuardBuffer *pBuf, const char *pszText)
{
    size_t n = strlen(pszText);
    return pBuf->uiLen == n && memcmp(pBuf->aFirst, pszText, n) == 0;
}

/* Reads up to the next character that is a blank or one of pszStops, decoding
 * entities on the way; returns that character, or GUARD_EOF where the loader
 * stops. */
static int GuardSkipTo(TGuardText *pText, const char *pszStops)
{
    int ch;

    while ((ch = GuardNext(pText)) != GUARD_EOF) {
        if (GuardIsSpace(ch) || (ch < 0x80 && strchr(pszStops, ch))) {
            return ch;
        }
        if (ch == '&' && GuardEntity(pText) == GUARD_EOF) {
            return GUARD_EOF;
        }
    }
    return GUARD_EOF;
}

/* The attributes of a start tag after the blank behind its name, as the loader
 * reads them: a name (a quote there starts a quoted name, which the loader
 * refuses), then, after optional blanks, '=' and optional blanks, a value in
 * double or single quotes (markup inside does not count) or an unquoted value,
 * which ends at a blank, '=', '/' or '>' only; a quote inside an unquoted value
 * is part of it. Returns the character that ends the tag: '>' or '?' (the
 * element opens), '/' (it is empty), or GUARD_EOF where the loader stops. */
static int GuardAttributes(TGuardText *pText)
{
    int ch;

    while ((ch = GuardNext(pText)) != GUARD_EOF) {
        if (GuardIsSpace(ch)) {
            continue;
        }
        if (ch == '/' || ch == '?') {
            return GuardNext(pText) == '>' ? ch : GUARD_EOF;
        }
        if (ch == '<' || ch == '"' || ch == '\'') {
            return GUARD_EOF;
        }
        if (ch == '>') {
            return ch;
        }
        /* The name: its first character as it stands, then up to a blank, '=',
         * '/', '>' or '?'. */
        ch = GuardSkipTo(pText, "=/>?");
        while (ch != GUARD_EOF && GuardIsSpace(ch)) {
            ch = GuardNext(pText);
        }
        if (ch != '=') {
            return GUARD_EOF;
        }
        while ((ch = GuardNext(pText)) != GUARD_EOF && GuardIsSpace(ch)) {
        }
        if (ch == GUARD_EOF) {
            return GUARD_EOF;
        }
        if (ch == '"' || ch == '\'') {
            int iQuote = ch;
            while ((ch = GuardNext(pText)) != GUARD_EOF && ch != iQuote) {
                if (ch == '&' && GuardEntity(pText) == GUARD_EOF) {
                    return GUARD_EOF;
                }
            }
            if (ch == GUARD_EOF) {
                return GUARD_EOF;
            }
            continue;
        }
        /* An unquoted value: its first character as it stands, then up to a
         * blank, '=', '/' or '>'. */
        ch = GuardSkipTo(pText, "=/>");
        if (ch == '/' || ch == '?') {
            return GuardNext(pText) == '>' ? ch : GUARD_EOF;
        }
        if (ch == '>' || ch == GUARD_EOF) {
            return ch;
        }
    }
    return GUARD_EOF;
}

/* The most elements the loader has open at once while it reads the text
 * (nested elements, each one level below the last; an empty element, a
 * comment, CDATA, a processing instruction or a declaration opens none),
 * stopping as soon as it passes iLimit. -1 for a closing tag with no element
 * open: the loader would close its own holder with it and leave what follows
 * without a parent. */
static int NestingDepth(const char *pszText, int iLimit)
{
    TGuardText text;
    int iDepth = 0;
    int iMax = 0;
    int ch;

    text.p = (const unsigned char *)pszText;
    while ((ch = GuardNext(&text)) != GUARD_EOF) {
        TGuardBuffer buf;

        if (ch == '&') {
            if (GuardEntity(&text) == GUARD_EOF) {
                return iMax;
            }
            continue;
        }
        if (ch != '<') {
            continue;
        }
        /* A tag's name, up to a blank, '>' or a '/' after its first character;
         * it ends early at "?", "!--" and "![CDATA[", and an entity in it counts
         * as the character it stands for. */
        memset(&buf, 0, sizeof(buf));
        while ((ch = GuardNext(&text)) != GUARD_EOF) {
            if (GuardIsSpace(ch) || ch == '>' || (ch == '/' && buf.uiLen > 0)) {
                break;
            }
            if (ch == '<') {
                return iMax;
            }
            if (ch == '&') {
                if ((ch = GuardEntity(&text)) == GUARD_EOF) {
                    return iMax;
                }
                GuardAdd(&buf, ch);
                continue;
            }
            if (ch < '0' && ch != '!' && ch != '-' && ch != '.' && ch != '/') {
                return iMax;
            }
            GuardAdd(&buf, ch);
            if ((buf.uiLen == 1 && buf.aFirst[0] == '?') || GuardIs(&buf, "!--") || GuardIs(&buf, "![CDATA[")) {
                break;
            }
        }
        if (GuardIs(&buf, "!--")) {
            /* Up to a "-->" with at least one character, not '-', before it. */
            while ((ch = GuardNext(&text)) != GUARD_EOF) {
                if (ch == '>' && buf.uiLen > 4 && buf.aLast[0] != '-' && buf.aLast[1] == '-' && buf.aLast[2] == '-') {
                    break;
                }
                GuardAdd(&buf, ch);
            }
        } else if (GuardIs(&buf, "![CDATA[")) {
            while ((ch = GuardNext(&text)) != GUARD_EOF) {
                if (ch == '>' && buf.aLast[1] == ']' && buf.aLast[2] == ']') {
                    break;
                }
                GuardAdd(&buf, ch);
            }
        } else if (buf.uiLen > 0 && buf.aFirst[0] == '?') {
            /* Up to a '>' right after a '?', the one that opened it too. */
            while ((ch = GuardNext(&text)) != GUARD_EOF) {
                if (ch == '>' && buf.aLast[2] == '?') {
                    break;
                }
                GuardAdd(&buf, ch);
            }
        } else if (buf.uiLen > 0 && buf.aFirst[0] == '!') {
            while (ch != GUARD_EOF && ch != '>') {
                if (ch == '&' && GuardEntity(&text) == GUARD_EOF) {
                    return iMax;
                }
                ch = GuardNext(&text);
            }
        } else if (buf.uiLen > 0 && buf.aFirst[0] == '/') {
            if (iDepth == 0) {
                return -1;
            }
            iDepth--;
            while (ch != GUARD_EOF && ch != '>') {
                ch = GuardNext(&text);
            }
        } else {
            if (GuardIsSpace(ch)) {
                ch = GuardAttributes(&text);
            } else if (ch == '/') {
                ch = GuardNext(&text) == '>' ? '/' : GUARD_EOF;
            }
            if (ch == GUARD_EOF) {
                return iMax;
            }
            if (ch != '/') {
                iDepth++;
                if (iDepth > iMax) {
                    iMax = iDepth;
                }
                if (iMax > iLimit) {
                    return iMax;
                }
            }
        }
        if (ch == GUARD_EOF) {
            return iMax;
        }
    }
    return iMax;
}

/* Root element: the last element child of the declaration, or the top node. */
static mxml_node_t *GetRoot(MYMXML *pDoc)
{
    mxml_node_t *p;

    if (!pDoc->pTop) {
        return NULL;
    }
    if (!pDoc->iHasDecl) {
        return pDoc->pTop;
    }
    for (p = mxmlGetLastChild(pDoc->pTop); p; p = mxmlGetPrevSibling(p)) {
        if (mxmlGetType(p) == MXML_ELEMENT) {
            return p;
        }
    }
    return NULL;
}

/* Reads text under a holder element, so that deleting the holder frees
 * whatever was read when the text fails. Read without a parent, the library
 * loses nodes on a failure: a top element whose start tag fails (a repeated
 * or unquoted attribute) with what was read of it, and a node that follows a
 * declaration closed by "</?...>". Without a declaration the one node read
 * becomes the top node. With one (iDecl), the declaration becomes the top node
 * and takes every node after it as its children, the shape the library gives
 * a declaration read without a parent. */
static mxml_node_t *LoadUnderHolder(const char *pszText, int iDecl)
{
    mxml_node_t *pHolder = mxmlNewElement(MXML_NO_PARENT, "holder");
    mxml_node_t *pTop = NULL;

    if (!pHolder) {
        return NULL;
    }
    if (mxmlLoadString(pHolder, pszText, MXML_OPAQUE_CALLBACK) == pHolder) {
        pTop = mxmlGetFirstChild(pHolder);
        if (iDecl && pTop && mxmlGetType(pTop) == MXML_ELEMENT && mxmlGetElement(pTop)[0] == '?') {
            mxml_node_t *pNext;
            while ((pNext = mxmlGetNextSibling(pTop)) != NULL) {
                mxmlRemove(pNext);
                mxmlAdd(pTop, MXML_ADD_AFTER, MXML_ADD_TO_PARENT, pNext);
            }
            mxmlRemove(pTop);
        } else if (!iDecl && pTop && !mxmlGetNextSibling(pTop)) {
            mxmlRemove(pTop);
        } else {
            XXprintf("mymxmlLoadString not one top element.\r\n");
            pTop = NULL;
        }
    }
    mxmlDelete(pHolder);
    return pTop;
}

MYMXML *mymxmlLoadString(const char *pszText)
{
    MYMXML *pDoc;
    int iDepth;

    if (!pszText) {
        return NULL;
    }
    /* Leading blanks would otherwise become a stray top-level text node. */
    while (*pszText == ' ' || *pszText == '\t' || *pszText == '\r' || *pszText == '\n') {
        pszText++;
    }
    if (*pszText != '<') {
        XXprintf("mymxmlLoadString not XML text.\r\n");
        return NULL;
    }
    /* The loader takes the bytes FE FF and FF FE, anywhere in the text, as a
     * UTF-16 byte order mark and then reads two bytes a character, past the
     * text's terminating NUL. Neither byte occurs in UTF-8 text. */
    if (strchr(pszText, 0xfe) || strchr(pszText, 0xff)) {
        XXprintf("mymxmlLoadString not UTF-8 text.\r\n");
        return NULL;
    }
    /* Outside text must not nest deep enough to exhaust the stack in the
     * parser, the writer or the deleter. The guard reads the text as the
     * loader does, so an accepted text gives a tree with at most
     * MYMXML_MAX_DEPTH elements open at once below the top node (an empty
     * element, a value or a comment one level below the deepest of them). */
    iDepth = NestingDepth(pszText, MYMXML_MAX_DEPTH);
    if (iDepth < 0) {
        XXprintf("mymxmlLoadString closing tag with no element open.\r\n");
        return NULL;
    }
    if (iDepth > MYMXML_MAX_DEPTH) {
        XXprintf("mymxmlLoadString nesting deeper than %d.\r\n", MYMXML_MAX_DEPTH);
        return NULL;
    }
    pDoc = (MYMXML *)mxml_calloc(1, sizeof(MYMXML));
    if (!pDoc) {
        return NULL;
    }
    mxmlSetWrapMargin(0);
    mxmlSetErrorCallback(ErrorToLog);
    pDoc->pTop = LoadUnderHolder(pszText, pszText[1] == '?');
    if (!pDoc->pTop) {
        XXprintf("mymxmlLoadString parse failed.\r\n");
        mxml_free(pDoc);
        return NULL;
    }
    pDoc->iHasDecl = pszText[1] == '?';
    return pDoc;
}

char *mymxmlSaveAllocString(MYMXML *pDoc)
{
    if (!pDoc || !pDoc->pTop) {
        return NULL;
    }
    mxmlSetWrapMargin(0);
    return mxmlSaveAllocString(pDoc->pTop, MXML_NO_CALLBACK);
}

void mymxmlDelete(MYMXML *pDoc)
{
    if (!pDoc) {
        return;
    }
    if (pDoc->pTop) {
        mxmlDelete(pDoc->pTop);
    }
    mxml_free(pDoc);
}

/* ---- attributes ------------------------------------------------------------ */

/* Reads the next name="value" pair of an attribute list; returns the text
 * after it, or null at the end or for a pair too long to be valid. */
static const char *NextPair(const char *p, char *pszName, char *pszValue, size_t uiSize)
{
    size_t n = 0;

    if (!p || !*p) {
        return NULL;
    }
    while (*p && *p != '=') {
        if (n + 1 >= uiSize) {
            return NULL;
        }
        pszName[n++] = *p++;
    }
    pszName[n] = '\0';
    while (*p == '=' || *p == '"') {
        p++;
    }
    n = 0;
    while (*p && *p != '"' && *p != '&') {
        if (n + 1 >= uiSize) {
            return NULL;
        }
        pszValue[n++] = *p++;
    }
    pszValue[n] = '\0';
    while (*p == '"' || *p == '&') {
        p++;
    }
    return p;
}

int mymxmlAccessAttr(mxml_node_t *pNode, const char *pszAttrs, int iSet)
{
    char szName[MYMXML_MAX_NAV_LEN];
    char szValue[MYMXML_MAX_NAV_LEN];
    const char *p = pszAttrs;

    if (!pNode || !pszAttrs || strlen(pszAttrs) > MYMXML_MAX_ATTR_LIST) {
        return iSet ? -1 : 1;
    }
    while (*p) {
        const char *pNext = NextPair(p, szName, szValue, sizeof(szName));
        if (!pNext) {
            return iSet ? -1 : 1;
        }
        p = pNext;
        if (szName[0] == '\0') {
            continue;
        }
        if (iSet) {
            mxmlElementSetAttr(pNode, szName, szValue);
        } else {
            const char *pszHave = mxmlElementGetAttr(pNode, szName);
            if (!pszHave || strcmp(pszHave, szValue) != 0) {
                return 1;
            }
        }
    }
    return 0;
}

/* ---- paths ------------------------------------------------------------------- */

/* Reads one step starting at p (just after its slash). Returns the text after
 * the step, or null for a malformed or oversized step. */
static const char *ParseStep(const char *p, TStep *pStep)
{
    size_t n = 0;

    pStep->iHasAttrs = 0;
    pStep->szAttrs[0] = '\0';
    while (*p && *p != '/' && *p != '<') {
        if (n + 1 >= sizeof(pStep->szName)) {
            return NULL;
        }
        pStep->szName[n++] = *p++;
    }
    pStep->szName[n] = '\0';
    if (n == 0) {
        return NULL;
    }
    if (*p == '<') {
        int iInQuote = 0;
        p++;
        n = 0;
        while (*p && (iInQuote || *p != '>')) {
            if (*p == '"') {
                iInQuote = !iInQuote;
            }
            if (n + 1 > MYMXML_MAX_ATTR_LIST) {
                return NULL;
            }
            pStep->szAttrs[n++] = *p++;
        }
        if (*p != '>') {
            return NULL;
        }
        p++;
        pStep->szAttrs[n] = '\0';
        pStep->iHasAttrs = 1;
    }
    if (*p == '/') {
        p++;
    } else if (*p) {
        return NULL;
    }
    return p;
}

static const char *LocalName(const char *psz)
{
    const char *pColon = strrchr(psz, ':');
    return pColon ? pColon + 1 : psz;
}

static int NameMatches(MYMXML *pDoc, mxml_node_t *pNode, const char *pszStep)
{
    const char *pszName;

    if (!pNode || mxmlGetType(pNode) != MXML_ELEMENT) {
        return 0;
    }
    pszName = mxmlGetElement(pNode);
    if (!pszName) {
        return 0;
    }
    if (pDoc->iLocalName) {
        return strcmp(LocalName(pszName), LocalName(pszStep)) == 0;
    }
    return strcmp(pszName, pszStep) == 0;
}

static mxml_node_t *AccessRoot(MYMXML *pDoc, const TStep *pStep, int iCreate)
{
    mxml_node_t *pRoot = GetRoot(pDoc);

    if (!NameMatches(pDoc, pRoot, pStep->szName)) {
        if (!iCreate) {
            return NULL;
        }
        if (pDoc->iHasDecl) {
            if (pRoot) {
                mxmlDelete(pRoot);
            }
            pRoot = mxmlNewElement(pDoc->pTop, pStep->szName);
        } else {
            if (pDoc->pTop) {
                mxmlDelete(pDoc->pTop);
            }
            pRoot = mxmlNewElement(MXML_NO_PARENT, pStep->szName);
            pDoc->pTop = pRoot;
        }
        if (!pRoot) {
            return NULL;
        }
    }
    if (pStep->iHasAttrs) {
        if (iCreate) {
            if (mymxmlAccessAttr(pRoot, pStep->szAttrs, 1) != 0) {
                return NULL;
            }
        } else if (mymxmlAccessAttr(pRoot, pStep->szAttrs, 0) != 0) {
            return NULL;
        }
    }
    return pRoot;
}

static mxml_node_t *AccessChild(MYMXML *pDoc, mxml_node_t *pParent, const TStep *pStep, int iCreate)
{
    mxml_node_t *p;
    mxml_node_t *pFirst;

    for (p = mxmlGetFirstChild(pParent); p; p = mxmlGetNextSibling(p)) {
        if (NameMatches(pDoc, p, pStep->szName) &&
            (!pStep->iHasAttrs || mymxmlAccessAttr(p, pStep->szAttrs, 0) == 0)) {
            return p;
        }
    }
    if (!iCreate) {
        return NULL;
    }
    pFirst = mxmlGetFirstChild(pParent);
    if (pFirst && mxmlGetType(pFirst) != MXML_ELEMENT) {
        mxmlDelete(pFirst); /* no mixed text and element content */
    }
    p = mxmlNewElement(pParent, pStep->szName);
    if (p && pStep->iHasAttrs && mymxmlAccessAttr(p, pStep->szAttrs, 1) != 0) {
        return NULL;
    }
    return p;
}

mxml_node_t *mymxmlAccessNode(MYMXML *pDoc, const char *pszPath, int iCreate)
{
    const char *p;
    mxml_node_t *pNode;
    TStep stStep;
    size_t uiLen;
    int iFirst = 1;

    if (!pDoc || !pszPath) {
        return NULL;
    }
    uiLen = strlen(pszPath);
    if (uiLen > MYMXML_MAX_PATH_LEN - 2) {
        XXprintf("mymxmlAccessNode path too long: %u.\r\n", (unsigned int)uiLen);
        return NULL;
    }
    if (pszPath[0] == '/') {
        p = pszPath + 1;
        if (*p == '\0') {
            return GetRoot(pDoc);
        }
        pNode = NULL;
    } else {
        /* Relative to the current node. */
        p = pszPath;
        pNode = pDoc->pCurrent;
        if (!pNode) {
            return NULL;
        }
        iFirst = 0;
    }
    while (*p) {
        p = ParseStep(p, &stStep);
        if (!p) {
            XXprintf("mymxmlAccessNode bad path: %s.\r\n", pszPath);
            return NULL;
        }
        pNode = iFirst ? AccessRoot(pDoc, &stStep, iCreate)
                       : AccessChild(pDoc, pNode, &stStep, iCreate);
        iFirst = 0;
        if (!pNode) {
            return NULL;
        }
    }
    return pNode;
}

mxml_node_t *mymxmlFindNode(MYMXML *pDoc, const char *pszPath)
{
    return mymxmlAccessNode(pDoc, pszPath, 0);
}

int mymxmlAddNode(MYMXML *pDoc, const char *pszPath, mxml_node_t *pSubtree)
{
    mxml_node_t *pNode;

    if (!pDoc || !pSubtree) {
        return -1;
    }
    if (!pDoc->pTop) {
        pDoc->pTop = pSubtree;
        pDoc->iHasDecl = 0;
        return 0;
    }
    pNode = mymxmlAccessNode(pDoc, pszPath, 1);
    if (!pNode) {
        return -1;
    }
    mxmlAdd(pNode, MXML_ADD_AFTER, MXML_ADD_TO_PARENT, pSubtree);
    return 0;
}

const char *mymxmlGetAttributeValue(MYMXML *pDoc, const char *pszPath, const char *pszName,
                                    const char *pszDefault)
{
    mxml_node_t *pNode;
    const char *pszValue;

    if (!pszName) {
        return pszDefault;
    }
    pNode = mymxmlFindNode(pDoc, pszPath);
    if (!pNode) {
        return pszDefault;
    }
    pszValue = mxmlElementGetAttr(pNode, pszName);
    return pszValue ? pszValue : pszDefault;
}

int mymxmlSetAttributeValue(MYMXML *pDoc, const char *pszPath, const char *pszName,
                            const char *pszValue)
{
    mxml_node_t *pNode;

    if (!pszName || !*pszName) {
        return -1;
    }
    pNode = mymxmlAccessNode(pDoc, pszPath, 1);
    if (!pNode) {
        return -1;
    }
    mxmlElementSetAttr(pNode, pszName, pszValue ? pszValue : "");
    return 0;
}

int mymxmlSetAttributeValuef(MYMXML *pDoc, const char *pszPath, const char *pszName,
                             const char *pszFormat, ...)
{
    va_list ap;
    char *pszValue;
    int n;
    int iRet;

    if (!pszFormat) {
        return -1;
    }
    va_start(ap, pszFormat);
    n = vsnprintf(NULL, 0, pszFormat, ap);
    va_end(ap);
    if (n < 0) {
        return -1;
    }
    pszValue = (char *)malloc((size_t)n + 1);
    if (!pszValue) {
        return -1;
    }
    va_start(ap, pszFormat);
    vsnprintf(pszValue, (size_t)n + 1, pszFormat, ap);
    va_end(ap);
    iRet = mymxmlSetAttributeValue(pDoc, pszPath, pszName, pszValue);
    free(pszValue);
    return iRet;
}
