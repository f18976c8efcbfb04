// The chat application's message composer: a TipTap editor with a
// placeholder. Enter sends, Shift+Enter breaks the line, pasted plain text
// becomes text and a hard break per line feed inside one paragraph, and with
// "paste long text as file" on, a paste longer than the threshold becomes an
// attachment beside the composer instead of text.
//
// Reports to the fixture server, which writes the same event log as the
// other chat fixtures; takes its commands ("mode empty", "mode draft TEXT",
// "transcript N [copy]", "paste-as-file on|off") by polling.
import { Editor, Extension } from '@tiptap/core';
import StarterKit from '@tiptap/starter-kit';
import Placeholder from '@tiptap/extension-placeholder';
import { Fragment, Slice } from '@tiptap/pm/model';

const PASTE_AS_FILE_THRESHOLD = 1500;  // characters, the application's default
let pasteAsFile = false;
let attachmentCount = 0;

const transcript = document.getElementById('transcript');
const attachments = document.getElementById('attachments');

function log(event) {
  return fetch('/event', {method: 'POST', body: JSON.stringify(event)});
}

// One paragraph: the lines, a hard break between each two.
function paragraphOf(schema, text) {
  const nodes = [];
  text.replace(/\r\n?/g, '\n').split('\n').forEach((line, i) => {
    if (i > 0) nodes.push(schema.nodes.hardBreak.create());
    if (line) nodes.push(schema.text(line));
  });
  return schema.nodes.paragraph.create(null, nodes);
}

function addAttachment(text) {
  attachmentCount += 1;
  const name = 'pasted_text_' + attachmentCount + '.txt';
  const item = document.createElement('div');
  item.className = 'attachment';
  item.setAttribute('role', 'listitem');
  item.textContent = name + ' (' + (new Blob([text]).size / 1024).toFixed(1) + ' KB)';
  attachments.appendChild(item);
  attachments.hidden = false;
  log({event: 'attachment', name, length: text.length});
}

function clearAttachments() {
  attachments.replaceChildren();
  attachments.hidden = true;
}

function send() {
  const text = editor.getText({blockSeparator: '\n'});
  if (!text.trim() && attachments.children.length === 0) return;
  log({event: 'submit', text, attachments: attachments.children.length});
  editor.commands.clearContent(true);
  clearAttachments();
}

const SendOnEnter = Extension.create({
  name: 'sendOnEnter',
  priority: 1000,
  addKeyboardShortcuts() {
    return {Enter: () => { send(); return true; }};
  },
});

const editor = new Editor({
  element: document.getElementById('composer'),
  extensions: [
    StarterKit,
    Placeholder.configure({placeholder: 'Type your message here, press Enter to send'}),
    SendOnEnter,
  ],
  autofocus: true,
  editorProps: {
    handlePaste(view, event) {
      const text = event.clipboardData ? event.clipboardData.getData('text/plain') : '';
      if (!pasteAsFile || text.length <= PASTE_AS_FILE_THRESHOLD) return false;
      event.preventDefault();
      addAttachment(text);
      return true;
    },
    clipboardTextParser(text, $context, plain, view) {
      return new Slice(Fragment.from(paragraphOf(view.state.schema, text)), 1, 1);
    },
  },
});

// With `copy`, each message carries a Copy button, as the real chat's do.
function setTranscript(count, copy) {
  transcript.replaceChildren();
  for (let i = 0; i < count; i++) {
    const p = document.createElement('p');
    p.textContent = 'message ' + i;
    if (copy) {
      const button = document.createElement('button');
      button.textContent = 'Copy';
      p.appendChild(button);
    }
    transcript.appendChild(p);
  }
}

document.getElementById('new-chat').addEventListener('click', () => {
  editor.commands.clearContent(true);
  clearAttachments();
  editor.commands.focus();
  log({event: 'newchat', via: 'button'});
});

// Every key the page receives, wherever the focus is: a run that must post
// nothing is checked against these.
document.addEventListener('keydown', (e) => log({event: 'key', key: e.key}), true);

function apply(line) {
  const [word, arg, ...rest] = line.split(' ');
  if (word === 'mode') {
    clearAttachments();
    if (arg === 'draft') {
      const draft = rest.join(' ').replace(/\\n/g, '\n');
      editor.commands.setContent(paragraphOf(editor.schema, draft).toJSON());
    } else {
      editor.commands.clearContent(true);
    }
    editor.commands.focus('end');
  }
  if (word === 'transcript') setTranscript(parseInt(arg, 10), rest[0] === 'copy');
  if (word === 'paste-as-file') pasteAsFile = arg === 'on';
}

async function poll() {
  for (;;) {
    try {
      const reply = await fetch('/command');
      const line = await reply.text();
      if (line) {
        apply(line);
        await log({event: 'ready'});
      }
    } catch (e) {
      await new Promise((r) => setTimeout(r, 100));
    }
  }
}

setTranscript(20);
log({event: 'loaded'}).then(poll);
