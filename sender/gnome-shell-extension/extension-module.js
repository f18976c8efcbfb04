// The helper's entry for GNOME Shell 45 and later, which loads extensions as
// ES modules with a default-exported Extension. The logic is in service.js.
import { Extension } from 'resource:///org/gnome/shell/extensions/extension.js';

import { SenderService } from './service.js';

export default class MirvaneSendExtension extends Extension {
    enable() {
        this._service = new SenderService(this.metadata['sender-paths'] || []);
    }

    disable() {
        this._service.destroy();
        this._service = null;
    }
}
