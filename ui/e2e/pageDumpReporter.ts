// Prints what the page showed when a browser test failed after vitest's own summary, so that the tail
// of a long run, often all a CI log keeps, holds it. The harness leaves it in the test's metadata.
import type { Reporter, TestModule } from 'vitest/node';

declare module 'vitest' {
    interface TaskMeta {
        /** What the page showed when the test failed, already cut short. */
        pageDump?: string;
    }
}

export class PageDumpReporter implements Reporter {
    onTestRunEnd(modules: readonly TestModule[]): void {
        const dumps: string[] = [];
        for (const module of modules)
            for (const test of module.children.allTests()) {
                const dump = test.meta().pageDump;
                if (test.result().state === 'failed' && dump)
                    dumps.push(`── the page when "${test.name}" (${module.relativeModuleId}) failed\n${dump}`);
            }
        if (dumps.length) process.stderr.write(`\n${dumps.join('\n')}\n`);
    }
}
