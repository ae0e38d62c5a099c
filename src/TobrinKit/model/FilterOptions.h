#pragma once

#include "model/FacetOption.h"

#include <vector>

namespace tobrin {

// The facet lists of one scope that fill the filter menus. All seven lists are required in
// JSON; an empty list is written as an empty array.
struct FilterOptions {
    std::vector<FacetOption> authors{};
    std::vector<FacetOption> readStatuses{};
    std::vector<FacetOption> fileTypes{};
    std::vector<FacetOption> categories{}; // genres
    std::vector<FacetOption> series{};
    std::vector<FacetOption> tags{};
    std::vector<FacetOption> libraries{};

    QJsonObject toJson() const;
    static FilterOptions fromJson(const JsonReader &reader);
    bool operator==(const FilterOptions &) const = default;
};

size_t qHash(const FilterOptions &options, size_t seed = 0);

} // namespace tobrin
