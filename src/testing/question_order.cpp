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
    std::vector<int> pool;
    for (int n = 1; n <= count; ++n)
        pool.push_back(n);
    while (!pool.empty()) {
        const int m = int(pool.size());
        double r = random.next();
        if (!(r >= 0.0 && r < 1.0))
            r = 0.0;
        const double x = 1.0 + r * (m - 1);
        int i = int(std::floor(x + 0.5)); // halves round up
        i = std::clamp(i, 1, m);
        order.push_back(pool[size_t(i - 1)]);
        pool.erase(pool.begin() + (i - 1));
    }
    return order;
}

} // namespace examica
