// A START that finds the belt running under a start needs none, unless a stop at the treadmill
// was under way already that no report could show yet. Such a stop began between the last report
// before the START and the first one that shows the belt slower, and the reports cannot tell
// whether it came before the START or after. A START in the later half of that span is taken as
// asked after the stop (a person who stopped at the console and asked again a moment later), and
// writes its start once the belt shows it slowing by itself; one in the earlier half as asked
// before it, and the stop wins. A report of the belt running on (steady, faster, at the target,
// or coming down to a target asked before the START) ends the wait: the belt still ran as the app
// had asked after the START, so a stop shown later came after it. A belt coming down only to the
// START's own lower target tells nothing yet. A treadmill that reports only while its belt moves
// tells of a stop by reporting nothing more: a START waiting with no report for SILENT_AFTER_MS
// writes its start too.

/** No report for this long while a START waits: the belt stood. */
const SILENT_AFTER_MS = 2000;

export class StartOnSlowing {
  private lastReportAt = 0;
  /** When the waiting START was asked; 0: none waits. */
  private askedAt = 0;
  private askedWith: number | undefined;
  private reportBeforeAt = 0;
  private slowerAt = 0;
  private quietSince = 0;

  /** A START found the belt running and not seen slowing by itself; the target before it, if known. */
  ask(now: number, targetBefore: number | undefined): void {
    this.askedAt = now;
    this.askedWith = targetBefore;
    this.reportBeforeAt = this.lastReportAt;
    this.slowerAt = 0;
    this.quietSince = now;
  }

  /** The target in force before the waiting START, if one waits and it is known. */
  targetBefore(): number | undefined {
    return this.askedAt === 0 ? undefined : this.askedWith;
  }

  /** The START waits no more: a stop, a new start request, a lost link. */
  drop(): void {
    this.askedAt = 0;
  }

  /**
   * One speed reported, as the belt's trend judged it (`runsOn`: steady, faster, at the target or
   * coming down to the target before the START; `byItself`: slowing by itself); answers whether
   * the waiting START writes its start now.
   */
  reported(now: number, runsOn: boolean, byItself: boolean): boolean {
    this.lastReportAt = now;
    if (this.askedAt === 0) return false;
    if (runsOn) {
      this.drop();
      return false;
    }
    if (this.slowerAt === 0) this.slowerAt = now;
    this.quietSince = now;
    if (!byItself) return false;
    const afterTheStop = this.askedAt - this.reportBeforeAt >= this.slowerAt - this.askedAt;
    this.drop();
    return afterTheStop;
  }

  /** Whether the waiting START has had no report for SILENT_AFTER_MS: it writes its start. */
  silent(now: number): boolean {
    if (this.askedAt === 0 || now - this.quietSince <= SILENT_AFTER_MS) return false;
    this.drop();
    return true;
  }
}
