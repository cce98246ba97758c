// How far the guided tour has come, kept in the web view's storage so that it survives restarts.
import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';

export const TUTORIAL_STORAGE_KEY = 'velmora-tutorial-storage';

export interface TutorialProgress {
    hasCompletedOnboarding: boolean;
    /** Index into the missions, from 0. */
    currentMission: number;
    completeOnboarding(): void;
    advanceMission(): void;
}

export const useTutorialProgress = create<TutorialProgress>()(
    persist(
        (set, get) => ({
            hasCompletedOnboarding: false,
            currentMission: 0,
            completeOnboarding: () => set({ hasCompletedOnboarding: true }),
            advanceMission: () => set({ currentMission: get().currentMission + 1 }),
        }),
        {
            name: TUTORIAL_STORAGE_KEY,
            version: 0,
            storage: createJSONStorage(() => localStorage),
            partialize: ({ hasCompletedOnboarding, currentMission }) => ({ hasCompletedOnboarding, currentMission }),
        },
    ),
);
