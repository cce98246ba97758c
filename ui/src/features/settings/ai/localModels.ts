// The pure parts of the local-model set-up: which model to offer first for the computer's memory.
import type { RecommendedModel } from '../../../lib/records';

export const FALLBACK_MODEL = 'gemma3:4b';
export const LOW_MEMORY_GB = 8;
export const LOCAL_SERVER_URL = 'http://localhost:11434';
export const LINUX_INSTALL_COMMAND = 'curl -fsSL https://ollama.com/install.sh | sh';
export const WINDOWS_DOWNLOAD_URL = 'https://ollama.com/download/windows';
export const MAC_DOWNLOAD_URL = 'https://ollama.com/download/mac';

export function memoryGb(totalMemoryBytes: number): number {
    return totalMemoryBytes / (1024 * 1024 * 1024);
}

/**
 * The first model, in the list's order, that fits the memory; when none does, the smallest download
 * (the first of equals); none for an empty list.
 */
export function preselectModel(models: readonly RecommendedModel[], memGb: number): string | null {
    const fitting = models.find((m) => m.min_ram_gb <= memGb);
    if (fitting) return fitting.name;
    let smallest: RecommendedModel | null = null;
    for (const m of models) if (!smallest || m.size_gb < smallest.size_gb) smallest = m;
    return smallest?.name ?? null;
}

/** The bar's filled share in percent, or null when the total is unknown or zero (no percentage shown). */
export function pullPercent(total: number | null | undefined, completed: number | null | undefined): number | null {
    if (!total) return null;
    return Math.min(100, ((completed ?? 0) / total) * 100);
}

export type InstallKind = 'windows' | 'mac' | 'linux';

export function installKind(osName: string | undefined): InstallKind {
    if (osName?.includes('Windows')) return 'windows';
    if (osName && (osName.includes('Darwin') || osName.includes('Mac'))) return 'mac';
    return 'linux';
}
