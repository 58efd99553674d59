/*
 * Matches a search text anywhere in a name, after both are reduced to letters without combining
 * marks and case-folded.
 */
#include "Classes/school/SearchText.h"

namespace kv::school {

namespace {

// Decomposed, without the combining marks, case-folded.
QString folded(const QString& s)
{
    // Example: "Ä" decomposes to "A" plus a combining diaeresis. The mark is dropped and folding
    // gives "a".
    const QString decomposed = s.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed) {
        const QChar::Category cat = c.category();
        if (cat == QChar::Mark_NonSpacing || cat == QChar::Mark_SpacingCombining || cat == QChar::Mark_Enclosing)
            continue;
        out.append(c);
    }
    return out.toCaseFolded();
}

} // namespace

bool nameContains(const QString& name, const QString& text)
{
    // An empty name never matches, even an empty text.
    if (name.isEmpty())
        return false;
    if (text.isEmpty())
        return true;
    return folded(name).contains(folded(text));
}

} // namespace kv::school
