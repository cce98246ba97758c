// The order statistics the browser benchmarks report.

/** The value at fraction `p` (0…1) of the values in ascending order; 0 for none. */
export function percentile(values: number[], p: number): number {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor((sorted.length - 1) * p)] ?? 0;
}

export const median = (values: number[]) => percentile(values, 0.5);
