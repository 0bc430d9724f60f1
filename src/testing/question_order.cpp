#include "testing/question_order.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

namespace examica {
namespace {

class ClockSeeded : public RandomSource {
  public:
    ClockSeeded() : m_engine(uint64_t(std::chrono::system_clock::now().time_since_epoch().count())) {}
    double next() override { return std::uniform_real_distribution<double>(0.0, 1.0)(m_engine); }

  private:
    std::mt19937_64 m_engine;
};

} // namespace

RandomSource& clockSeededRandom() {
    static ClockSeeded r;
    return r;
}

std::vector<int> questionOrder(int count, int mode, RandomSource& random) {
    std::vector<int> order;
    order.reserve(size_t(std::max(count, 0)));
    if (mode != 2 && mode != 3) {
        for (int n = 1; n <= count; ++n)
            order.push_back(n);
        return order;
    }
    // The pool in a Fenwick tree of ones: the i-th number still in the pool is found, and taken out, in
    // logarithmic time, so mixing a long list costs no more than sorting it.
    const size_t n = size_t(count);
    std::vector<int> tree(n + 1, 0);
    for (size_t k = 1; k <= n; ++k) {
        tree[k] += 1;
        const size_t parent = k + (k & (~k + 1));
        if (parent <= n)
            tree[parent] += tree[k];
    }
    size_t top = 1;
    while (top * 2 <= n)
        top *= 2;
    for (int m = count; m > 0; --m) {
        double r = random.next();
        if (!(r >= 0.0 && r < 1.0))
            r = 0.0;
        const double x = 1.0 + r * (m - 1);
        int i = int(std::floor(x + 0.5)); // halves round up
        i = std::clamp(i, 1, m);
        // the smallest position whose prefix count reaches i
        size_t pos = 0;
        int rest = i;
        for (size_t step = top; step > 0; step /= 2)
            if (pos + step <= n && tree[pos + step] < rest) {
                pos += step;
                rest -= tree[pos];
            }
        const size_t taken = pos + 1;
        order.push_back(int(taken));
        for (size_t k = taken; k <= n; k += k & (~k + 1))
            tree[k] -= 1;
    }
    return order;
}

} // namespace examica
