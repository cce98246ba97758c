import { Keyboard } from 'lucide-react';

import type { HelpCategory } from '../frame/views';
import { ShortcutList } from './ShortcutList';

export function HelpView({ activeCategory }: { activeCategory: string }) {
    if (activeCategory !== 'shortcuts') return <p className="muted padded">Documentation coming soon...</p>;
    return (
        <div className="help-view">
            <h1>Keyboard Shortcuts</h1>
            <ShortcutList />
        </div>
    );
}

export function HelpSidebar({
    activeCategory,
    onSelectCategory,
}: {
    activeCategory: string;
    onSelectCategory: (category: HelpCategory) => void;
}) {
    return (
        <div className="side-panel">
            <div className="side-panel-header">Help</div>
            <nav className="category-nav">
                <button
                    type="button"
                    className={`category-button ${activeCategory === 'shortcuts' ? 'is-active' : ''}`}
                    onClick={() => onSelectCategory('shortcuts')}
                >
                    <Keyboard size={16} aria-hidden />
                    <span>Shortcuts</span>
                </button>
            </nav>
        </div>
    );
}
