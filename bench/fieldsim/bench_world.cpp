// One simulation cycle of the practice server's world with 1, 2 and 22 robots
// standing and holding their pose, the load of a match between plays.
#include <benchmark/benchmark.h>

#include "world.h"

namespace {

// n robots in two rows of eleven, a metre apart, clear of the ball at the
// centre, settled on their feet before timing.
void standInRows(fieldsim::World& world, int n) {
    for (int i = 0; i < n; ++i) world.placeRobot(world.addRobot(), -5.0 + (i % 11), i < 11 ? -2.0 : 2.0, 0);
    for (int c = 0; c < 10; ++c) world.step();
}

// One cycle of every robot holding its pose.
void holdAndStep(fieldsim::World& world, int n) {
    for (int r = 0; r < n; ++r)
        for (int j = 0; j < fieldsim::kJointCount; ++j)
            world.setJointVelocity(r, j, -0.1 * world.jointAngleDeg(r, j));
    world.step();
}

void BM_WorldStep(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    fieldsim::World world(fieldsim::FieldGeometry{});
    standInRows(world, n);
    for (auto _ : state) holdAndStep(world, n);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WorldStep)->Arg(1)->Arg(2)->Arg(22)->Unit(benchmark::kMillisecond);

// The 22 robots again with the physics threads: wall time, as the server waits for the step.
void BM_WorldStepThreads(benchmark::State& state) {
    fieldsim::World world(fieldsim::FieldGeometry{});
    world.setThreads(static_cast<int>(state.range(0)));
    standInRows(world, 22);
    for (auto _ : state) holdAndStep(world, 22);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WorldStepThreads)->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// A full field's robots piled on one spot (every agent beamed to one place)
// against the same robots spread over the field: one cycle each, agents
// holding their pose. The pile must stay bounded in time and memory.
void BM_WorldStepPile(benchmark::State& state) {
    const bool pile = state.range(0) != 0;
    fieldsim::World world(fieldsim::FieldGeometry{});
    for (int i = 0; i < 22; ++i) {
        int r = world.addRobot();
        if (pile)
            world.placeRobot(r, -2.0 + 0.01 * (i % 5), 0.01 * (i / 5), 15.0 * i);
        else
            world.placeRobot(r, -5.5 + (i % 11), (i < 11 ? -1 : 1) * (1.0 + 0.5 * (i % 3)), 0);
    }
    for (auto _ : state) holdAndStep(world, 22);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WorldStepPile)->ArgName("pile")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
