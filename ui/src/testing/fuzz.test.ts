import fc from 'fast-check';
import { afterEach, expect, it, vi } from 'vitest';

afterEach(() => {
  vi.unstubAllEnvs();
  vi.resetModules();
});

// A run left going after its check returned drives the fake clock of whatever test comes next:
// the long run must end between runs, never in the middle of one.
it('a long run ends when its time is up, with no run still going', async () => {
  vi.stubEnv('FUZZ_SECONDS', '1');
  vi.resetModules();
  const { fuzz } = await import('./fuzz');
  let going = 0;
  let runs = 0;
  const property = fc.asyncProperty(fc.nat(), async () => {
    going += 1;
    runs += 1;
    await new Promise((resume) => setTimeout(resume, 70));
    going -= 1;
  });
  await fuzz('slow runs', property, 1);
  expect(runs).toBeGreaterThan(1);
  expect(going).toBe(0);
});
