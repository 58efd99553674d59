// The name search of the class list and the class roster.
#pragma once

#include <QString>

namespace kv::school {

// Whether `text` occurs anywhere in `name`, ignoring case and diacritics ("a" finds
// "Ä"). An empty text is found in every name that is not empty.
bool nameContains(const QString& name, const QString& text);

} // namespace kv::school
