#pragma once

#include "model/RawValue.h"

#include <QColor>
#include <QString>

#include <array>
#include <utility>

namespace tobrin {

// The page theme of the readers. `automatic` carries the paper colours and follows the system
// appearance only through resolved().
enum class ReaderTheme { automatic, paper, sepia, black };

template<>
struct RawValueCases<ReaderTheme> {
    static constexpr const char *typeName = "ReaderTheme";
    static constexpr bool codesAsJson = true;
    static constexpr std::array cases{std::pair{ReaderTheme::automatic, "automatic"},
                                      std::pair{ReaderTheme::paper, "paper"}, std::pair{ReaderTheme::sepia, "sepia"},
                                      std::pair{ReaderTheme::black, "black"}};
};

enum class ReaderMargins { narrow, normal, wide };

template<>
struct RawValueCases<ReaderMargins> {
    static constexpr const char *typeName = "ReaderMargins";
    static constexpr bool codesAsJson = true;
    static constexpr std::array cases{std::pair{ReaderMargins::narrow, "narrow"},
                                      std::pair{ReaderMargins::normal, "normal"},
                                      std::pair{ReaderMargins::wide, "wide"}};
};

enum class ReaderLineHeight { compact, normal, relaxed };

template<>
struct RawValueCases<ReaderLineHeight> {
    static constexpr const char *typeName = "ReaderLineHeight";
    static constexpr bool codesAsJson = true;
    static constexpr std::array cases{std::pair{ReaderLineHeight::compact, "compact"},
                                      std::pair{ReaderLineHeight::normal, "normal"},
                                      std::pair{ReaderLineHeight::relaxed, "relaxed"}};
};

enum class ReaderTypeface { publisher, serif, sans };

template<>
struct RawValueCases<ReaderTypeface> {
    static constexpr const char *typeName = "ReaderTypeface";
    static constexpr bool codesAsJson = true;
    static constexpr std::array cases{std::pair{ReaderTypeface::publisher, "publisher"},
                                      std::pair{ReaderTypeface::serif, "serif"},
                                      std::pair{ReaderTypeface::sans, "sans"}};
};

// Titles (localisable) and values of the choices.
QString title(ReaderTheme theme);
QString title(ReaderMargins margins);
QString title(ReaderLineHeight lineHeight);
QString title(ReaderTypeface typeface);

QString pageHex(ReaderTheme theme);
QString inkHex(ReaderTheme theme);
QColor pageColor(ReaderTheme theme);
QColor inkColor(ReaderTheme theme);
bool isDark(ReaderTheme theme);
// Automatic becomes black on a dark appearance and paper otherwise; the others stay.
ReaderTheme resolved(ReaderTheme theme, bool dark);

double points(ReaderMargins margins);      // the page margin: 0, 28 or 56
double value(ReaderLineHeight lineHeight); // the line-height factor: 1.4, 1.6 or 1.9

// Hexadecimal colour texts to colours. Only the low 24 bits of the number count, so "#abc" is
// 0x000abc and "#ff2a2724" the colour of "#2a2724"; what cannot be read gives black.
namespace ReaderPalette {
QColor color(const QString &hex);
// The application's accent (sRGB 0.72, 0.42, 0.16): the current contents entry, the selected
// theme's ring.
QColor accent();
} // namespace ReaderPalette

} // namespace tobrin
