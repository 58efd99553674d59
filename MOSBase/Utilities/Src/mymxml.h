/* XML access layer over Mini-XML: elements addressed by slash paths such as
 * "/Root/Item<Kind=\"2\"&Name=\"x\">", attributes read and written with one
 * call each. Saved text carries no inserted line breaks. */
#ifndef MYMXML_H
#define MYMXML_H

#include <mxml.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MYMXML_MAX_PATH_LEN 1024 /* a path holds at most 1,022 characters */
#define MYMXML_MAX_NAV_LEN 256   /* a step name at most 255, an attribute list at most 254 */
/* Deepest element nesting accepted from outside text. */
#define MYMXML_MAX_DEPTH 64

typedef struct mymxml_s {
    mxml_node_t *pTop;     /* whole tree, or null for an empty document */
    mxml_node_t *pCurrent; /* start of relative paths */
    int iHasDecl;          /* 1: pTop is a declaration whose last child is the root */
    int iLocalName;        /* 1: compare element names without their prefix */
} MYMXML;

MYMXML *mymxmlNew(const char *pszVersion, const char *pszEncoding);
/* Null for null text, text that does not parse, nesting deeper than
 * MYMXML_MAX_DEPTH (elements open at once, as the loader reads the text), a
 * closing tag with no element open, text holding a byte FE or FF (never in
 * UTF-8), or no memory. */
MYMXML *mymxmlLoadString(const char *pszText);
/* Text in a block of the system allocator (caller frees), or null. */
char *mymxmlSaveAllocString(MYMXML *pDoc);
void mymxmlDelete(MYMXML *pDoc);

mxml_node_t *mymxmlAccessNode(MYMXML *pDoc, const char *pszPath, int iCreate);
mxml_node_t *mymxmlFindNode(MYMXML *pDoc, const char *pszPath);
/* Appends the subtree (which the document then owns) as the last child of
 * the element at the path, creating the path; in an empty document it
 * becomes the top node. 0 on success, -1 on failure (subtree not taken). */
int mymxmlAddNode(MYMXML *pDoc, const char *pszPath, mxml_node_t *pSubtree);
const char *mymxmlGetAttributeValue(MYMXML *pDoc, const char *pszPath, const char *pszName,
                                    const char *pszDefault);
/* 0 on success, -1 on failure. */
int mymxmlSetAttributeValue(MYMXML *pDoc, const char *pszPath, const char *pszName,
                            const char *pszValue);
int mymxmlSetAttributeValuef(MYMXML *pDoc, const char *pszPath, const char *pszName,
                             const char *pszFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;
/* Attribute list 'a="1"&b="2"'. Set flag: sets them all, returns 0 (-1 for
 * a malformed list). Otherwise 0 when each exists with exactly that value,
 * 1 at the first that does not. */
int mymxmlAccessAttr(mxml_node_t *pNode, const char *pszAttrs, int iSet);

#ifdef __cplusplus
}
#endif

#endif
