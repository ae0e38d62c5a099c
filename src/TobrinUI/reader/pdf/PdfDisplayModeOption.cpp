/*
 * Gives the PDF page layouts their menu titles and keeps the chosen one in the preference store.
 * What is stored is the raw value, not the translated title, so a change of language does not
 * affect it.
 */
#include "reader/pdf/PdfDisplayModeOption.h"

#include "support/PreferenceStore.h"

#include <QCoreApplication>

namespace tobrin {

QString title(PdfDisplayModeOption option)
{
    switch (option) {
    case PdfDisplayModeOption::continuous:
        return QCoreApplication::translate("PdfDisplayModeOption", "Continuous Scroll");
    case PdfDisplayModeOption::singlePage:
        return QCoreApplication::translate("PdfDisplayModeOption", "Single Page");
    case PdfDisplayModeOption::twoUpContinuous:
        return QCoreApplication::translate("PdfDisplayModeOption", "Two-Up Continuous");
    }
    // Reached only by a value outside the enum. Without a default case, compilers can warn when a
    // new layout has no title.
    return {};
}

namespace PdfDisplayModePreference {

PdfDisplayModeOption read(const PreferenceStore &preferences)
{
    const std::optional<QString> stored = preferences.stringValue(key);
    if (!stored)
        return PdfDisplayModeOption::continuous;
    return fromRawValue<PdfDisplayModeOption>(*stored).value_or(PdfDisplayModeOption::continuous);
}

void write(PreferenceStore &preferences, PdfDisplayModeOption option)
{
    preferences.setString(key, rawValue(option));
}

} // namespace PdfDisplayModePreference

} // namespace tobrin
