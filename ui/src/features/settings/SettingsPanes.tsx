// The settings panes that load on first use: AI provider, backup and general.
import type { Book } from '../../lib/records';
import { AIProviderSettings } from './ai/AIProviderSettings';
import { LocalBackupSettings } from './backup/LocalBackupSettings';
import { GeneralSettings } from './general/GeneralSettings';
import './panes.css';

export type LazyCategory = 'ai' | 'backup' | 'general';

export default function SettingsPanes({ category, activeBook }: { category: LazyCategory; activeBook: Book | null }) {
    if (category === 'ai') return <AIProviderSettings activeBook={activeBook} />;
    if (category === 'backup') return <LocalBackupSettings />;
    return <GeneralSettings />;
}
