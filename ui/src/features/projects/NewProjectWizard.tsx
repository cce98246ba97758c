// The three steps to a new project: its type, its title and author with the starting point, and,
// from a template, the structure. What was chosen stays across Cancel for the frame's lifetime;
// only a successful creation starts the wizard afresh.
import { BookOpen, Check, ChevronLeft, ChevronRight, FilePlus, LayoutTemplate, Lightbulb } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { Dialog } from '../../components/Dialog';
import { errorText } from '../../lib/bridge';
import type { ProjectType } from '../../lib/records';
import { createProject } from './createProject';
import { ProjectTemplates, templatesFor } from './projectTemplates';
import { TemplateStructurePreview } from './TemplateStructurePreview';

export interface NewProjectWizardProps {
    isOpen: boolean;
    onClose: () => void;
    /** Given the new book's id. */
    onProjectCreated: (bookId: string) => void;
}

type Step = 'type' | 'details' | 'template';
type StartingPoint = 'blank' | 'template';

interface WizardState {
    step: Step;
    projectType: ProjectType;
    title: string;
    author: string;
    startingPoint: StartingPoint;
    templateId: string | null;
}

const INITIAL: WizardState = {
    step: 'type',
    projectType: 'fiction',
    title: '',
    author: '',
    startingPoint: 'blank',
    templateId: null,
};

export function NewProjectWizard({ isOpen, onClose, onProjectCreated }: NewProjectWizardProps) {
    const { t } = useTranslation();
    const [state, setState] = useState<WizardState>(INITIAL);
    const [creating, setCreating] = useState(false);
    const update = (change: Partial<WizardState>) => setState((s) => ({ ...s, ...change }));

    const { step, projectType, title, author, startingPoint } = state;
    const nonFiction = projectType === 'non-fiction';
    const offered = templatesFor(ProjectTemplates(t), projectType);
    // A template chosen before the project type changed is no choice.
    const template = offered.find((candidate) => candidate.id === state.templateId) ?? null;
    const blankTitle = title.trim() === '';
    const goesToTemplates = step === 'details' && startingPoint === 'template';

    const create = async () => {
        if (blankTitle || creating) return;
        setCreating(true);
        let bookId: string;
        try {
            bookId = await createProject({
                title,
                author,
                projectType,
                structure: startingPoint === 'template' && template ? template.structure : undefined,
            });
        } catch (error) {
            console.error('Failed to create project:', errorText(error));
            toast.error(t('projects.wizard.createFailed'), { description: errorText(error) });
            setCreating(false);
            return;
        }
        setCreating(false);
        toast.success(t('projects.wizard.created'));
        onProjectCreated(bookId);
        onClose();
        setState(INITIAL);
    };

    const back = step !== 'type' && (
        <button
            type="button"
            className="icon-button wizard-back"
            aria-label={t('projects.wizard.back')}
            disabled={creating}
            onClick={() => update({ step: step === 'template' ? 'details' : 'type' })}
        >
            <ChevronLeft size={18} aria-hidden />
        </button>
    );

    return (
        <Dialog
            isOpen={isOpen}
            onClose={onClose}
            title={nonFiction ? t('projects.wizard.newNonFiction') : t('projects.wizard.newFiction')}
            width={step === 'template' ? '2xl' : 'xl'}
            icon={back || undefined}
            testId="new-project-wizard"
        >
            {step === 'type' && (
                <div className="wizard-step">
                    <h3 className="wizard-heading">{t('projects.wizard.typeHeading')}</h3>
                    <p className="muted">{t('projects.wizard.typeText')}</p>
                    <div className="wizard-choices">
                        {(
                            [
                                ['fiction', BookOpen, 'projects.wizard.fiction', 'projects.wizard.fictionHint'],
                                ['non-fiction', Lightbulb, 'projects.wizard.nonFiction', 'projects.wizard.nonFictionHint'],
                            ] as const
                        ).map(([type, Icon, label, hint]) => (
                            <button
                                key={type}
                                type="button"
                                className={`wizard-choice ${projectType === type ? 'is-selected' : ''}`}
                                onClick={() => update({ projectType: type, step: 'details' })}
                            >
                                <Icon size={28} aria-hidden />
                                <span className="wizard-choice-label">{t(label)}</span>
                                <span className="wizard-choice-hint">{t(hint)}</span>
                            </button>
                        ))}
                    </div>
                </div>
            )}

            {step === 'details' && (
                <div className="wizard-step">
                    <h3 className="wizard-heading">
                        {nonFiction ? t('projects.wizard.detailsNonFiction') : t('projects.wizard.detailsFiction')}
                    </h3>
                    <label className="field">
                        <span className="field-label">{t('projects.wizard.titleLabel')}</span>
                        <input
                            type="text"
                            value={title}
                            placeholder={
                                nonFiction
                                    ? t('projects.wizard.titlePlaceholderNonFiction')
                                    : t('projects.wizard.titlePlaceholderFiction')
                            }
                            onChange={(e) => update({ title: e.target.value })}
                            autoFocus
                        />
                    </label>
                    <label className="field">
                        <span className="field-label">{t('projects.wizard.authorLabel')}</span>
                        <input
                            type="text"
                            value={author}
                            placeholder={t('projects.wizard.authorPlaceholder')}
                            onChange={(e) => update({ author: e.target.value })}
                        />
                    </label>
                    <fieldset className="wizard-starting-point">
                        <legend className="field-label">{t('projects.wizard.startingPoint')}</legend>
                        {(
                            [
                                ['blank', FilePlus, 'projects.wizard.blank'],
                                ['template', LayoutTemplate, 'projects.wizard.fromTemplate'],
                            ] as const
                        ).map(([value, Icon, label]) => (
                            <label key={value} className={`wizard-option ${startingPoint === value ? 'is-selected' : ''}`}>
                                <input
                                    type="radio"
                                    name="starting-point"
                                    value={value}
                                    checked={startingPoint === value}
                                    onChange={() => update({ startingPoint: value })}
                                />
                                <Icon size={18} aria-hidden />
                                {t(label)}
                            </label>
                        ))}
                    </fieldset>
                </div>
            )}

            {step === 'template' && (
                <div className="wizard-templates">
                    <div className="wizard-template-list" role="group" aria-labelledby="wizard-select-structure">
                        <h3 id="wizard-select-structure" className="field-label">
                            {t('projects.wizard.selectStructure')}
                        </h3>
                        {offered.map((candidate) => (
                            <button
                                key={candidate.id}
                                type="button"
                                className={`wizard-template ${candidate.id === template?.id ? 'is-selected' : ''}`}
                                aria-pressed={candidate.id === template?.id}
                                onClick={() => update({ templateId: candidate.id })}
                            >
                                {candidate.name}
                            </button>
                        ))}
                    </div>
                    <div className="wizard-template-detail">
                        {template ? (
                            <>
                                <h3 className="wizard-heading">{template.name}</h3>
                                <p className="muted">{template.description}</p>
                                <h4 className="field-label">{t('projects.wizard.structurePreview')}</h4>
                                <ul className="template-preview" aria-label={t('projects.wizard.structurePreview')}>
                                    {template.structure.map((node, index) => (
                                        <TemplateStructurePreview key={index} node={node} depth={0} />
                                    ))}
                                </ul>
                            </>
                        ) : (
                            <p className="muted wizard-no-template">{t('projects.wizard.selectTemplate')}</p>
                        )}
                    </div>
                </div>
            )}

            <div className="dialog-actions">
                <button type="button" className="btn btn-secondary" disabled={creating} onClick={onClose}>
                    {t('common.cancel')}
                </button>
                <button
                    type="button"
                    className="btn btn-primary"
                    disabled={blankTitle || creating || (step === 'template' && !template)}
                    onClick={() => (goesToTemplates ? update({ step: 'template' }) : void create())}
                >
                    {creating ? (
                        t('projects.wizard.creating')
                    ) : goesToTemplates ? (
                        <>
                            {t('projects.wizard.next')}
                            <ChevronRight size={16} aria-hidden />
                        </>
                    ) : (
                        <>
                            <Check size={16} aria-hidden />
                            {t('projects.wizard.create')}
                        </>
                    )}
                </button>
            </div>
        </Dialog>
    );
}
