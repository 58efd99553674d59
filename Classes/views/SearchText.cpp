/*
 * Folds names and queries to a common form so that list search ignores case and diacritics.
 */
#include "Classes/views/SearchText.h"

namespace kv {

QString foldedForSearch(const QString& text)
{
    // Compatibility decomposition splits "é" into "e" plus a combining mark, which the loop drops;
    // case folding comes last, on the stripped text.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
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

bool nameContains(const QString& name, const QString& text)
{
    if (name.isEmpty())
        return false;
    if (text.isEmpty())
        return true;
    return foldedForSearch(name).contains(foldedForSearch(text));
}

} // namespace kv
