// Name search of the lists (contacts, class lists, rosters): ignoring case and
// diacritics.
#pragma once

#include <QString>

namespace kv {

// Decomposed, without the combining marks, case-folded: "Ä" and "a" fold alike.
QString foldedForSearch(const QString& text);

// Whether `text` occurs anywhere in `name`, ignoring case and diacritics ("a" finds
// "Ä"). An empty text is found in every name that is not empty.
bool nameContains(const QString& name, const QString& text);

} // namespace kv
