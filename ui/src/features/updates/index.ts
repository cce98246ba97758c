export { UpdateNotifier } from './UpdateNotifier';
export { UpdaterProvider, useUpdaterContext } from './UpdaterProvider';
