// Engine core benchmarks: scheduler tick and world transforms, against plain loops doing the same work.
#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

#include "engine/node.h"
#include "engine/ref.h"
#include "engine/scheduler.h"
#include "ratio_reporter.h"

using namespace engine;

namespace {

// Used by both callback benchmarks, so one iteration makes 200 calls in each and their times
// compare directly.
constexpr int kTargets = 200;

// Does nothing but hold a count, so that the time of a tick goes into the scheduler and not into
// the callbacks.
class Counter : public Ref {
public:
    Counter() = default;
    bool init() { return true; }
    int calls = 0;
};

// Baseline: calling the same callbacks from a vector, with no scheduler bookkeeping.
void BM_BaselineCallbacks(benchmark::State& state) {
    std::vector<std::function<void(float)>> callbacks;
    int calls = 0;
    // The lambdas hold a reference to calls, which is declared outside the loop and outlives each
    // timed call.
    for (int i = 0; i < kTargets; ++i) callbacks.emplace_back([&calls](float) { ++calls; });
    for (auto _ : state) {
        for (auto& callback : callbacks) callback(0.016f);
    }
    benchmark::DoNotOptimize(calls);
}
BENCHMARK(BM_BaselineCallbacks);

void BM_SchedulerTick(benchmark::State& state) {
    Scheduler* scheduler = Scheduler::create();
    // Takes the benchmark's own reference before the pool is drained below; the release() at the
    // end balances it.
    scheduler->retain();
    std::vector<Counter*> targets;
    for (int i = 0; i < kTargets; ++i) {
        Counter* target = createAutoreleased<Counter>();
        targets.push_back(target);
        // The callback captures a raw pointer, which adds no reference to the target.
        scheduler->schedule(target, "tick", [target](float) { ++target->calls; }, 0, false);
    }
    // Drained before timing starts, so releasing the set-up's autoreleased objects isn't part of a
    // tick.
    AutoreleasePool::shared().drain();
    for (auto _ : state) scheduler->tick(0.016f);
    scheduler->unscheduleAll();
    scheduler->release();
}
BENCHMARK(BM_SchedulerTick);

// Baseline: the same chain of transforms composed directly.
void BM_BaselineTransformChain(benchmark::State& state) {
    // 32 links, as many as the nodes from root to leaf in BM_NodeToWorldTransform: the root and 31
    // descendants.
    std::vector<AffineTransform> chain(32, AffineTransform::identity().translate(1, 2).rotate(0.1f));
    for (auto _ : state) {
        AffineTransform t = AffineTransform::identity();
        for (const AffineTransform& link : chain) t = t.concat(link);
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_BaselineTransformChain);

// Builds a single line of nodes, each the only child of the one before. Nothing moves between
// iterations, so the loop times repeated queries on an unchanged chain.
void BM_NodeToWorldTransform(benchmark::State& state) {
    Node* root = Node::create();
    root->retain();
    Node* leaf = root;
    for (int i = 0; i < 31; ++i) {
        Node* child = Node::create();
        child->setPosition(1, 2);
        child->setRotation(5);
        // Linked before the drain below: only the root is retained here, so the other nodes depend
        // on their parents to stay alive.
        leaf->addChild(child);
        leaf = child;
    }
    AutoreleasePool::shared().drain();
    for (auto _ : state) benchmark::DoNotOptimize(leaf->nodeToWorldTransform());
    root->release();
}
BENCHMARK(BM_NodeToWorldTransform);

}  // namespace

int main(int argc, char** argv) {
    return bench::runWithRatios(argc, argv,
                                {{"BM_SchedulerTick", "BM_BaselineCallbacks"},
                                 {"BM_NodeToWorldTransform", "BM_BaselineTransformChain"}});
}
