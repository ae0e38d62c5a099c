// How long one 100-book page of the server's book list takes to become a PagedResult, against
// parsing the same bytes into a QJsonDocument and nothing more.

#include "BenchBudget.h"

#include "server/VellacorCatalogMapping.h"
#include "support/FakeBookQuery.h"
#include "support/FakeLibrary.h"
#include "support/FakeVellacorWire.h"
#include "support/Json.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <stdexcept>

namespace {

using namespace tobrin;

constexpr int kPageSize = 100;

// The server's answer for the first 100 books of a generated library: every field the server
// sends for a row (ratings, files, series, dates), progress as a percentage.
QByteArray bookPageBytes()
{
    const test::FakeLibrary library = test::FakeLibrary::generate({.seed = 7, .bookCount = 500});
    const test::FakePageCut cut = test::FakePageCut::of(library.books.size(), 0, kPageSize);
    QJsonArray rows;
    for (qsizetype index = cut.from; index < cut.to; ++index)
        rows.append(test::FakeWire::bookRow(library.books.at(index), test::FakeProgressScale::percent));
    return compactJson(test::FakeWire::page(rows, cut));
}

const QByteArray &pageBytes()
{
    static const QByteArray bytes = bookPageBytes();
    return bytes;
}

void decodeBookPage(benchmark::State &state)
{
    const QByteArray &bytes = pageBytes();
    for (auto _ : state) {
        PagedResult<BookSummary> page = VellacorCatalogMapping::bookPage(JsonReader::parse(bytes));
        if (page.content.size() != kPageSize)
            throw std::logic_error("the page lost books");
        benchmark::DoNotOptimize(page);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void parseJsonOnly(benchmark::State &state)
{
    const QByteArray &bytes = pageBytes();
    for (auto _ : state) {
        QJsonDocument document = QJsonDocument::fromJson(bytes);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

} // namespace

int main(int argc, char **argv)
{
    for (const auto &[name, function] :
         {std::pair{"page-decode/bookPage", &decodeBookPage}, std::pair{"page-decode/fromJson", &parseJsonOnly}})
        benchmark::RegisterBenchmark(name, function)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime()
            ->MinTime(0.2)
            ->Repetitions(5);
    return tobrin::bench::runBudgets(
        argc, argv,
        {{.name = "page-decode", .measured = "page-decode/bookPage", .against = "page-decode/fromJson", .limit = 3.0}});
}
