#include "run/join_index.hpp"

namespace core {

std::vector<FieldRun> field_runs(const std::vector<std::pair<long, long>>& layout, char separator) {
    std::vector<FieldRun> runs;
    for (const auto& [i1, i2] : layout) {
        const bool left = i1 >= 0;
        const long field = left ? i1 : i2;
        if (!runs.empty() && runs.back().left == left && field >= 0 &&
            runs.back().first + runs.back().count == size_t(field)) {
            ++runs.back().count;
            runs.back().empty.push_back(separator);
            continue;
        }
        runs.push_back(FieldRun{left, size_t(field < 0 ? 0 : field), 1, std::string()});
        if (field < 0) runs.back().count = 0;   // a column neither table fills
    }
    return runs;
}

}  // namespace core
