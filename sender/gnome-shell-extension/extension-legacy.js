// The helper's entry for GNOME Shell 43 and 44, which load an extension's
// scripts through imports and call its init(). The logic is in service.js.
'use strict';

const { Service } = imports.misc.extensionUtils.getCurrentExtension().imports.service;

class Extension {
    constructor(extension) {
        this._paths = extension.metadata['sender-paths'] || [];
        this._service = null;
    }

    enable() {
        this._service = new Service(this._paths);
    }

    disable() {
        this._service.destroy();
        this._service = null;
    }
}

function init(extension) {
    return new Extension(extension);
}
