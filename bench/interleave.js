'use strict';
// Helpers for benchmarks that interleave the commands they compare.

// A new order of `names` for each round, the same sequence in every run of
// the benchmark: what runs just before a command (and what the loopback
// servers are still busy with) varies, so it weighs on all commands alike.
function roundOrders(names) {
  // mulberry32: small, and exact in 32-bit integer arithmetic.
  let state = 20240514;
  const random = () => {
    state = (state + 0x6d2b79f5) | 0;
    let t = Math.imul(state ^ (state >>> 15), 1 | state);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return () => {
    const order = [...names];
    for (let i = order.length - 1; i > 0; i--) {
      const j = Math.floor(random() * (i + 1));
      [order[i], order[j]] = [order[j], order[i]];
    }
    return order;
  };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

module.exports = {roundOrders, median};
