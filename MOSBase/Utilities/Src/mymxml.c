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

/* Skips from p (just after "<") past the end marker; returns null when the
 * text ends first. */
static const char *SkipPast(const char *p, const char *pszEnd)
{
    const char *q = strstr(p, pszEnd);
    return q ? q + strlen(pszEnd) : NULL;
}

/* Deepest element nesting of the text, stopping as soon as it passes iLimit.
 * Comments, CDATA, processing instructions and declarations do not nest;
 * quoted attribute values may hold '>' and '/'. */
static int NestingDepth(const char *p, int iLimit)
{
    int iDepth = 0;
    int iMax = 0;

    while (p && *p) {
        if (*p != '<') {
            p++;
            continue;
        }
        if (strncmp(p, "<!--", 4) == 0) {
            p = SkipPast(p + 4, "-->");
        } else if (strncmp(p, "<![CDATA[", 9) == 0) {
            p = SkipPast(p + 9, "]]>");
        } else if (p[1] == '?') {
            p = SkipPast(p + 2, "?>");
        } else if (p[1] == '!') {
            p = SkipPast(p + 2, ">");
        } else if (p[1] == '/') {
            if (iDepth > 0) {
                iDepth--;
            }
            p = SkipPast(p + 2, ">");
        } else {
            char cQuote = 0;
            char cPrev = 0;
            p++;
            while (*p && (cQuote || *p != '>')) {
                if (cQuote) {
                    if (*p == cQuote) {
                        cQuote = 0;
                    }
                } else if (*p == '"' || *p == '\'') {
                    cQuote = *p;
                }
                cPrev = *p;
                p++;
            }
            if (*p == '>') {
                p++;
            }
            if (cPrev != '/') {
                iDepth++;
                if (iDepth > iMax) {
                    iMax = iDepth;
                }
                if (iMax > iLimit) {
                    return iMax;
                }
            }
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
    /* Outside text must not nest deep enough to exhaust the stack in the
     * parser, the writer or the deleter. */
    if (NestingDepth(pszText, MYMXML_MAX_DEPTH) > MYMXML_MAX_DEPTH) {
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
