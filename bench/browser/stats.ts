// The order statistics the browser benchmarks report, and the load they were taken at.
import { loadavg } from 'node:os';

/** The value at fraction `p` (0…1) of the values in ascending order; 0 for none. */
export function percentile(values: number[], p: number): number {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor((sorted.length - 1) * p)] ?? 0;
}

export const median = (values: number[]) => percentile(values, 0.5);

/** The machine's load averages over 1, 5 and 15 minutes, to print beside a figure. */
export const loadAverages = () =>
    loadavg()
        .map((v) => v.toFixed(1))
        .join(' ');
