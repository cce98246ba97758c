import { AlertTriangle } from 'lucide-react';
import { Component, type ErrorInfo, type ReactNode } from 'react';

import { reportRenderError } from '../lib/telemetry/crashReports';
import { i18n } from '../lib/translations/i18n';

interface State {
    error: Error | null;
}

/** Replaces everything below it with the error screen when a component fails while rendering. */
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
    override state: State = { error: null };

    static getDerivedStateFromError(error: unknown): State {
        return { error: error instanceof Error ? error : new Error(String(error)) };
    }

    override componentDidCatch(error: unknown, info: ErrorInfo): void {
        console.error('Uncaught error:', error, info.componentStack);
        reportRenderError(error, info.componentStack);
    }

    override render(): ReactNode {
        const { error } = this.state;
        if (!error) return this.props.children;
        // A class component has no hooks: the texts come from the lookup itself.
        const t = i18n.t.bind(i18n);
        return (
            <div className="error-screen" role="alert">
                <div className="error-panel">
                    <AlertTriangle className="error-icon" size={40} aria-hidden />
                    <h1>{t('errors.title')}</h1>
                    <p>{t('errors.description')}</p>
                    <pre className="error-code">{error.message}</pre>
                    <button type="button" className="btn btn-primary" onClick={() => window.location.reload()}>
                        {t('errors.reload')}
                    </button>
                </div>
            </div>
        );
    }
}
