import { AlertTriangle } from 'lucide-react';
import { Component, type ErrorInfo, type ReactNode } from 'react';

import { reportRenderError } from '../telemetry/crashReports';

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
        return (
            <div className="error-screen" role="alert">
                <div className="error-panel">
                    <AlertTriangle className="error-icon" size={40} aria-hidden />
                    <h1>Something went wrong</h1>
                    <p>
                        An unexpected error occurred. We&apos;ve logged the issue and you can try reloading the
                        application.
                    </p>
                    <pre className="error-code">{error.message}</pre>
                    <button type="button" className="btn btn-primary" onClick={() => window.location.reload()}>
                        Reload Application
                    </button>
                </div>
            </div>
        );
    }
}
