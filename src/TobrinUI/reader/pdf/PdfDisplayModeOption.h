#pragma once

#include "model/RawValue.h"

#include <QString>

namespace tobrin {

class PreferenceStore;

// The PDF reader's page layouts, in menu order.
enum class PdfDisplayModeOption {
    continuous,      // one column of pages scrolled vertically, no page shadows
    singlePage,      // one page at a time, with a shadow
    twoUpContinuous, // two columns scrolled vertically as a book: the first page alone on the right
};

template<>
struct RawValueCases<PdfDisplayModeOption> {
    static constexpr const char *typeName = "PdfDisplayModeOption";
    static constexpr bool codesAsJson = false;
    static constexpr std::array cases{
        std::pair{PdfDisplayModeOption::continuous, "continuous"},
        std::pair{PdfDisplayModeOption::singlePage, "singlePage"},
        std::pair{PdfDisplayModeOption::twoUpContinuous, "twoUpContinuous"},
    };
};

// The menu title: "Continuous Scroll", "Single Page", "Two-Up Continuous".
QString title(PdfDisplayModeOption option);

// The layout every PDF reader opens with, shared by all of them.
namespace PdfDisplayModePreference {
inline const QString key = QStringLiteral("tobrin.pdf.display-mode");

// The stored layout when the key holds exactly one of the raw values; continuous otherwise
// (absent, another word, another case of letters, another kind of value). An unreadable value
// is left in place until the next choice replaces it.
PdfDisplayModeOption read(const PreferenceStore &preferences);
void write(PreferenceStore &preferences, PdfDisplayModeOption option);
} // namespace PdfDisplayModePreference

} // namespace tobrin
