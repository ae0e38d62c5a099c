/*
 * Writes the files the PDF tests open: PDFs drawn with QPainter on a QPdfWriter, by page count or
 * by page sizes, and plain bytes for any other content. Failures to write are thrown as
 * std::runtime_error, which ends the test at its setup.
 */
#pragma once

#include <QFile>
#include <QList>
#include <QPainter>
#include <QPdfWriter>
#include <QString>

#include <stdexcept>

namespace tobrin::test {

// Writes a Letter-sized PDF of `pageCount` pages, each with its number in large type.
inline void writePdf(const QString &path, int pageCount)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::Letter));
    // At 72 dots per inch one unit is one point, so the rectangle and font size below are in
    // points.
    writer.setResolution(72);
    QPainter painter(&writer);
    QFont font = painter.font();
    font.setPixelSize(96);
    painter.setFont(font);
    for (int page = 1; page <= pageCount; ++page) {
        if (page > 1)
            writer.newPage();
        painter.drawText(QRect(0, 0, 600, 700), Qt::AlignCenter, QString::number(page));
    }
    if (!painter.end())
        throw std::runtime_error("the PDF could not be written");
}

// Writes a PDF with one page of each size given, in points, each with its number in large type.
inline void writePdf(const QString &path, const QList<QSizeF> &pagePoints)
{
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF());
    QPainter painter;
    for (qsizetype index = 0; index < pagePoints.size(); ++index) {
        // An exact match keeps Qt from replacing the size with a standard one close to it.
        const QPageSize size(pagePoints[index], QPageSize::Point, QString(), QPageSize::ExactMatch);
        writer.setPageSize(size);
        // A page takes the size set before it starts: begin() starts the first, newPage() the
        // later ones.
        if (index == 0 ? !painter.begin(&writer) : !writer.newPage())
            throw std::runtime_error("the PDF could not be written");
        QFont font = painter.font();
        font.setPixelSize(96);
        painter.setFont(font);
        painter.drawText(QRectF(QPointF(0, 0), pagePoints[index]), Qt::AlignCenter, QString::number(index + 1));
    }
    // With an empty list the painter never began, so end() fails and this throws.
    if (!painter.end())
        throw std::runtime_error("the PDF could not be written");
}

inline void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("the file could not be written");
}

} // namespace tobrin::test
