#pragma once

#include <vector>

namespace examica {

// A source of pseudo-random reals in [0, 1); tests replace it with a fixed sequence.
class RandomSource {
  public:
    virtual ~RandomSource() = default;
    virtual double next() = 0;
};

// The program's generator, seeded once per run from the clock.
RandomSource& clockSeededRandom();

// Question numbers for the list positions: mode 1 in package order; modes 2 and 3 drawn from a pool, where
// the first and last numbers of the pool are half as likely as each one between them.
std::vector<int> questionOrder(int count, int mode, RandomSource& random);

} // namespace examica
