// The structure templates a new project can start from: nine skeletons of sections and chapters, each
// node with a guidance text that becomes the new node's chapter notes. Names and texts come from the
// translation tables at every call, so a project is made in the language the interface shows.
import type { TFunction } from 'i18next';

import type { ProjectType } from '../../lib/records';
import { addTemplateTexts } from './templateTexts';

export type TemplateNodeType = 'section' | 'chapter';

export interface TemplateNode {
    title: string;
    type: TemplateNodeType;
    description: string;
    children?: TemplateNode[];
}

export interface StructureTemplate {
    id: string;
    name: string;
    description: string;
    /** The project type it is offered for; none means both. */
    category?: ProjectType;
    structure: TemplateNode[];
}

interface NodeShape {
    key: string;
    type: TemplateNodeType;
    children?: NodeShape[];
}

const section = (key: string, children?: NodeShape[]): NodeShape => ({ key, type: 'section', children });
const chapter = (key: string): NodeShape => ({ key, type: 'chapter' });
const chapters = (...keys: string[]) => keys.map(chapter);

interface TemplateShape {
    id: string;
    category: ProjectType;
    nodes: NodeShape[];
}

/** In the order they are offered. */
export const TEMPLATE_SHAPES: readonly TemplateShape[] = [
    {
        id: 'three-act',
        category: 'fiction',
        nodes: [
            section('act_1', chapters('inciting_incident', 'plot_point_1')),
            section('act_2', chapters('midpoint', 'plot_point_2')),
            section('act_3', chapters('climax', 'resolution')),
        ],
    },
    {
        id: 'heros-journey',
        category: 'fiction',
        nodes: [
            section(
                'departure',
                chapters('ordinary_world', 'call_to_adventure', 'refusal_of_call', 'meeting_mentor', 'crossing_threshold'),
            ),
            section('initiation', chapters('tests_allies_enemies', 'approach_cave', 'ordeal', 'reward')),
            section('return', chapters('road_back', 'resurrection', 'return_elixir')),
        ],
    },
    {
        id: 'save-the-cat',
        category: 'fiction',
        nodes: [
            chapter('opening_image'),
            chapter('theme_stated'),
            section('setup'),
            chapter('catalyst'),
            chapter('debate'),
            chapter('break_into_two'),
            chapter('b_story'),
            section('fun_and_games'),
            chapter('midpoint'),
            section('bad_guys_close_in'),
            chapter('all_is_lost'),
            chapter('dark_night'),
            chapter('break_into_three'),
            section('finale'),
            chapter('final_image'),
        ],
    },
    {
        id: 'fichtean-curve',
        category: 'fiction',
        nodes: [
            section('rising_action_1'),
            chapter('crisis_1'),
            section('rising_action_2'),
            chapter('crisis_2'),
            section('rising_action_3'),
            chapter('crisis_3'),
            chapter('climax'),
            chapter('falling_action'),
        ],
    },
    {
        id: 'freytags-pyramid',
        category: 'fiction',
        nodes: [
            section('exposition', chapters('introduction', 'inciting_incident')),
            section('rising_action', chapters('complication', 'development')),
            chapter('climax'),
            section('falling_action', chapters('reversal', 'final_suspense')),
            section('denouement', chapters('resolution')),
        ],
    },
    {
        id: 'five-act',
        category: 'fiction',
        nodes: [
            section('act_1', chapters('opening', 'inciting_incident')),
            section('act_2', chapters('complications', 'escalation')),
            section('act_3', chapters('crisis_point', 'point_of_no_return')),
            section('act_4', chapters('consequences', 'reversal')),
            section('act_5', chapters('final_confrontation', 'resolution')),
        ],
    },
    {
        id: 'memoir',
        category: 'non-fiction',
        nodes: [
            section('roots', chapters('prologue', 'origins')),
            section('turning_point', chapters('the_incident', 'aftermath')),
            section('reflection', chapters('lessons', 'epilogue')),
        ],
    },
    {
        id: 'business',
        category: 'non-fiction',
        nodes: [
            section('the_problem', chapters('introduction', 'cost_of_inaction')),
            section('the_solution', chapters('core_principle_1', 'core_principle_2', 'case_studies')),
            section('action', chapters('next_steps', 'conclusion')),
        ],
    },
    {
        id: 'academic',
        category: 'non-fiction',
        nodes: [
            section('intro', chapters('abstract', 'background')),
            section('methodology', chapters('methods', 'results')),
            section('discussion', chapters('analysis', 'conclusion')),
        ],
    },
];

/** The template's section of the translation tables: its id with underscores for hyphens. */
export const templateKey = (id: string) => `templates.${id.replace(/-/g, '_')}`;

/** The nine templates with the texts of the language the lookup is bound to. */
export function ProjectTemplates(t: TFunction): StructureTemplate[] {
    addTemplateTexts();
    return TEMPLATE_SHAPES.map(({ id, category, nodes }) => {
        const base = templateKey(id);
        const node = (shape: NodeShape): TemplateNode => ({
            title: t(`${base}.${shape.key}.title`),
            type: shape.type,
            description: t(`${base}.${shape.key}.description`),
            children: shape.children?.map(node),
        });
        return {
            id,
            name: t(`${base}.name`),
            description: t(`${base}.description`),
            category,
            structure: nodes.map(node),
        };
    });
}

/** The templates offered for a project type: those of its category and those without one. */
export function templatesFor(templates: StructureTemplate[], projectType: ProjectType): StructureTemplate[] {
    return templates.filter((template) => !template.category || template.category === projectType);
}
