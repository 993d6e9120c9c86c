// Munkres' formulation of the Hungarian method on a matrix with no more rows
// than columns: every row gets exactly one column.

#include <algorithm>
#include <utility>
#include <vector>

#include "prism/tracker_blocks.h"

namespace {

// Larger than any cost the tracker builds; the search for the smallest
// uncovered value starts here.
constexpr float kNoValue = 1e20f;

// Solves on a row-major working copy that it reduces and shifts in place, and needs rows no
// greater than columns. star_ holds the assignment being built. prime_ and the two cover vectors
// are scratch state that Augment clears after each new star.
class Munkres {
public:
    Munkres(std::vector<float> costs, int rows, int columns)
        : c_(std::move(costs)),
          rows_(rows),
          columns_(columns),
          star_(static_cast<size_t>(rows) * columns, 0),
          prime_(static_cast<size_t>(rows) * columns, 0),
          rowCovered_(rows, 0),
          columnCovered_(columns, 0) {}

    // Starred cells, row-major.
    const std::vector<char>& Solve() {
        // Subtracting each row's minimum leaves a zero in every row without changing which
        // assignment is cheapest, since each row pays for exactly one cell. For example, a row
        // {3,5,4} becomes {0,2,1}.
        ReduceRows();
        // The covers serve here as temporary marks, so that each row and each column gets at most
        // one greedy star. They are cleared afterwards because CoverStarredColumns and
        // PrimeUntilAugmented use them from a clean start.
        StarZeros();
        // Stars never share a row or column, so once covered columns equal rows_, every row has
        // its star. Each successful pass adds exactly one star. A false return stops early and
        // leaves a partial assignment.
        while (CoverStarredColumns() < rows_) {
            if (!PrimeUntilAugmented()) break;
        }
        return star_;
    }

private:
    float& C(int r, int k) { return c_[static_cast<size_t>(r) * columns_ + k]; }
    char& Star(int r, int k) { return star_[static_cast<size_t>(r) * columns_ + k]; }
    char& Prime(int r, int k) { return prime_[static_cast<size_t>(r) * columns_ + k]; }
    // Rounding can leave a reduced value a hair below zero; it is a zero.
    static bool Zero(float v) { return v <= 0.f; }

    void ReduceRows() {
        for (int r = 0; r < rows_; ++r) {
            float least = C(r, 0);
            for (int k = 1; k < columns_; ++k) least = std::min(least, C(r, k));
            for (int k = 0; k < columns_; ++k) C(r, k) -= least;
        }
    }

    void StarZeros() {
        for (int r = 0; r < rows_; ++r) {
            for (int k = 0; k < columns_; ++k) {
                if (Zero(C(r, k)) && !rowCovered_[r] && !columnCovered_[k]) {
                    Star(r, k) = 1;
                    rowCovered_[r] = 1;
                    columnCovered_[k] = 1;
                }
            }
        }
        std::fill(rowCovered_.begin(), rowCovered_.end(), 0);
        std::fill(columnCovered_.begin(), columnCovered_.end(), 0);
    }

    // Covers are rebuilt from the stars on each outer pass. Row covers were already zeroed by
    // StarZeros or Augment.
    int CoverStarredColumns() {
        int covered = 0;
        for (int k = 0; k < columns_; ++k) {
            columnCovered_[k] = 0;
            for (int r = 0; r < rows_; ++r) {
                if (Star(r, k)) {
                    columnCovered_[k] = 1;
                    break;
                }
            }
            covered += columnCovered_[k];
        }
        return covered;
    }

    bool FindUncoveredZero(int& row, int& column) {
        for (int r = 0; r < rows_; ++r) {
            if (rowCovered_[r]) continue;
            for (int k = 0; k < columns_; ++k) {
                if (!columnCovered_[k] && Zero(C(r, k))) {
                    row = r;
                    column = k;
                    return true;
                }
            }
        }
        return false;
    }

    int StarInRow(int r) {
        for (int k = 0; k < columns_; ++k)
            if (Star(r, k)) return k;
        return -1;
    }

    int StarInColumn(int k) {
        for (int r = 0; r < rows_; ++r)
            if (Star(r, k)) return r;
        return -1;
    }

    int PrimeInRow(int r) {
        for (int k = 0; k < columns_; ++k)
            if (Prime(r, k)) return k;
        return -1;
    }

    // Primes uncovered zeros, covering their rows, until one lies in a row
    // without a star; then swaps stars and primes along the alternating path
    // from it. False when no finite value is left to make a new zero (only
    // possible with costs that are not numbers).
    bool PrimeUntilAugmented() {
        for (;;) {
            int row = -1;
            int column = -1;
            if (!FindUncoveredZero(row, column)) {
                // With no uncovered zero left, the values are shifted to create one, and the
                // search repeats with covers and primes kept.
                if (!ShiftByLeastUncovered()) return false;
                continue;
            }
            Prime(row, column) = 1;
            const int starred = StarInRow(row);
            if (starred < 0) {
                Augment(row, column);
                return true;
            }
            // The row is now covered instead of the star's column. This frees the column so that
            // later primes in other rows can reach it.
            rowCovered_[row] = 1;
            columnCovered_[starred] = 0;
        }
    }

    void Augment(int row, int column) {
        std::vector<std::pair<int, int>> path{{row, column}};
        for (;;) {
            // Walks prime, star, prime, and so on. From the last cell's column it takes the star
            // in that column, then the prime in that star's row. The walk ends at a column without
            // a star.
            const int r = StarInColumn(path.back().second);
            if (r < 0) break;
            path.emplace_back(r, path.back().second);
            path.emplace_back(r, PrimeInRow(r));
        }
        // Toggling turns every prime on the path into a star and removes every star on it, so the
        // path yields one star more than before.
        for (const auto& cell : path) {
            char& star = Star(cell.first, cell.second);
            star = star ? 0 : 1;
        }
        std::fill(prime_.begin(), prime_.end(), 0);
        std::fill(rowCovered_.begin(), rowCovered_.end(), 0);
        std::fill(columnCovered_.begin(), columnCovered_.end(), 0);
    }

    // With least 2, cells in covered rows gain 2 and cells in uncovered columns lose 2. A cell in
    // a covered row but uncovered column is unchanged, so existing stars and primes stay zero. An
    // uncovered cell drops by 2, which makes at least one new zero.
    bool ShiftByLeastUncovered() {
        float least = kNoValue;
        for (int r = 0; r < rows_; ++r) {
            if (rowCovered_[r]) continue;
            for (int k = 0; k < columns_; ++k)
                if (!columnCovered_[k] && C(r, k) < least) least = C(r, k);
        }
        // Written as a negated less-than so that NaN-only or all-huge uncovered values both count
        // as no value.
        if (!(least < kNoValue)) return false;
        for (int r = 0; r < rows_; ++r) {
            for (int k = 0; k < columns_; ++k) {
                if (rowCovered_[r]) C(r, k) += least;
                if (!columnCovered_[k]) C(r, k) -= least;
            }
        }
        return true;
    }

    std::vector<float> c_;
    int rows_;
    int columns_;
    std::vector<char> star_;
    std::vector<char> prime_;
    std::vector<char> rowCovered_;
    std::vector<char> columnCovered_;
};

}  // namespace

void AssignMinCost(const float* const* cost, int rows, int columns, unsigned char** assigned,
                   float& totalCost) {
    totalCost = 0.f;
    // On bad arguments, assigned is left untouched and totalCost stays 0.
    if (rows <= 0 || columns <= 0 || !cost || !assigned) return;
    for (int r = 0; r < rows; ++r)
        for (int k = 0; k < columns; ++k) assigned[r][k] = 0;

    // The working matrix never has more rows than columns: a tall matrix is
    // solved on its transpose.
    const bool transposed = rows > columns;
    // For example, 3 rows by 2 columns becomes a 2 by 3 work matrix with work[r][k] = cost[k][r].
    const int workRows = transposed ? columns : rows;
    const int workColumns = transposed ? rows : columns;
    std::vector<float> work(static_cast<size_t>(workRows) * workColumns);
    for (int r = 0; r < workRows; ++r)
        for (int k = 0; k < workColumns; ++k)
            work[static_cast<size_t>(r) * workColumns + k] = transposed ? cost[k][r] : cost[r][k];

    Munkres solver(std::move(work), workRows, workColumns);
    const std::vector<char>& stars = solver.Solve();
    for (int r = 0; r < workRows; ++r) {
        for (int k = 0; k < workColumns; ++k) {
            if (!stars[static_cast<size_t>(r) * workColumns + k]) continue;
            const int row = transposed ? k : r;
            const int column = transposed ? r : k;
            assigned[row][column] = 1;
            // Sums the caller's original costs, not the reduced ones. In a tall matrix only
            // `columns` rows are assigned, and the remaining rows stay all zero.
            totalCost += cost[row][column];
        }
    }
}
