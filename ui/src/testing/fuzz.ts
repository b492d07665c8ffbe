// Runs a property as a fuzzer. In the normal test run it tries a modest number of inputs; with
// FUZZ_SECONDS set (scripts/fuzz does) it tries inputs for that long and prints how many, so a
// long run shows its reach. A failure reports the shrunk input and the seed that replays it.
import fc from 'fast-check';

const fuzzSeconds = Number(process.env.FUZZ_SECONDS ?? 0);
/** True when the fuzzers run for a set time rather than a set count. */
export const LONG_FUZZ = Number.isFinite(fuzzSeconds) && fuzzSeconds > 0;

/** A test's time limit: the run's own length and room to shrink a failure. */
export const FUZZ_TEST_TIMEOUT_MS = LONG_FUZZ ? (fuzzSeconds + 120) * 1000 : 30_000;

// Taken before a test fakes the clocks.
const realNow = performance.now.bind(performance);
const realSetImmediate = globalThis.setImmediate;
/** How long runs may follow one another before the test runner's messages get a turn. */
const YIELD_EVERY_MS = 100;

/** The processor time this process has used, in ms: unlike the clock, it leaves out waiting for a busy machine. */
function processorMs(): number {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1000;
}

interface RunTime {
  ms: number;
  processorMs: number;
}

/**
 * The property, each run timed by the real clock and in processor time. Past `deadline` (real
 * ms), and as long as no run failed, the next run ends the check instead of running: the
 * library's own time limit races a run in progress and leaves it going on its own, advancing
 * the fake clock of the tests that follow.
 */
function timed<Ts>(
  property: fc.IRawProperty<Ts>,
  onRun: (time: RunTime) => void,
  deadline = Number.POSITIVE_INFINITY,
): fc.IRawProperty<Ts> {
  // Runs whose promises settle at once chain without end; the runner's messages to its worker
  // would wait behind them until it gave the worker up.
  let lastYield = realNow();
  const yieldToRunner = async () => {
    await new Promise((resume) => realSetImmediate(resume));
    lastYield = realNow();
  };
  // Once a run failed, its shrinking goes on past the deadline.
  let failed = false;
  const timedRun = (value: Ts) => {
    const started = realNow();
    const startedProcessor = processorMs();
    const ended = (result: fc.PreconditionFailure | fc.PropertyFailure | null) => {
      if (result !== null && !fc.PreconditionFailure.isFailure(result)) failed = true;
      onRun({ ms: realNow() - started, processorMs: processorMs() - startedProcessor });
      return result;
    };
    const outcome = property.run(value);
    return outcome instanceof Promise ? outcome.then(ended) : ended(outcome);
  };
  const timeUp = () => !failed && realNow() >= deadline;
  const run = (value: Ts) => {
    if (timeUp()) {
      const end = new fc.PreconditionFailure(true);
      return property.isAsync() ? Promise.resolve(end) : end;
    }
    return property.isAsync() && realNow() - lastYield > YIELD_EVERY_MS
      ? yieldToRunner().then(() => timedRun(value))
      : timedRun(value);
  };
  return {
    isAsync: () => property.isAsync(),
    generate: (random, runId) => property.generate(random, runId),
    shrink: (value) => property.shrink(value),
    run: run as fc.IRawProperty<Ts>['run'],
    runBeforeEach: () => property.runBeforeEach(),
    runAfterEach: () => property.runAfterEach(),
  };
}

/**
 * `seed` fixes the inputs of the normal run, so that it tries the same ones every time; a
 * long run draws its own.
 */
export async function fuzz<Ts>(
  name: string,
  property: fc.IRawProperty<Ts>,
  normalRuns: number,
  seed?: number,
): Promise<void> {
  const parameters: fc.Parameters<Ts> = LONG_FUZZ
    ? { numRuns: Number.MAX_SAFE_INTEGER, markInterruptAsFailure: false }
    : { numRuns: normalRuns, seed };
  parameters.includeErrorInReport = true;
  const started = realNow();
  const deadline = LONG_FUZZ ? started + fuzzSeconds * 1000 : undefined;
  let slowest: RunTime = { ms: 0, processorMs: 0 };
  const details = await fc.check(
    timed(
      property,
      (time) => {
        if (time.ms > slowest.ms) slowest = time;
      },
      deadline,
    ),
    parameters,
  );
  if (LONG_FUZZ) {
    const seconds = Math.round((realNow() - started) / 1000);
    console.log(
      `fuzz: ${name}: ${details.numRuns} runs in ${seconds} s, slowest run ${Math.round(slowest.ms)} ms` +
        ` (${Math.round(slowest.processorMs)} ms of processor time)${details.failed ? ', FAILED' : ''}`,
    );
  }
  if (details.failed) throw new Error(fc.defaultReportMessage(details));
}
