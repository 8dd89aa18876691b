// At most one run at a time. A request made while a run is under way is
// served by exactly one further run that starts after it, so every caller
// gets a result that reflects the state after its own request, and results
// are applied in order: the newest run's result always lands last.

export class SingleFlight<A, R> {
  private running: Promise<R> | null = null;
  private queued: Promise<R> | null = null;
  private queuedArg: A | null = null;

  constructor(
    private readonly run: (arg: A) => Promise<R>,
    private readonly merge: (queued: A, next: A) => A = (_queued, next) => next,
  ) {}

  request(arg: A): Promise<R> {
    // Checked first: between the end of one run and the start of the queued
    // one nothing runs, and a request made then must still join the queue.
    if (this.queued !== null) {
      this.queuedArg = this.merge(this.queuedArg as A, arg);
      return this.queued;
    }
    if (this.running === null) return this.start(arg);
    this.queuedArg = arg;
    const ignore = () => undefined;
    this.queued = this.running.then(ignore, ignore).then(() => {
      const next = this.queuedArg as A;
      this.queued = null;
      this.queuedArg = null;
      return this.start(next);
    });
    return this.queued;
  }

  get busy(): boolean {
    return this.running !== null;
  }

  private start(arg: A): Promise<R> {
    const run = (async () => this.run(arg))();
    this.running = run;
    const clear = () => {
      if (this.running === run) this.running = null;
    };
    run.then(clear, clear);
    return run;
  }
}
