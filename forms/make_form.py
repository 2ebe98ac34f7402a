#!/usr/bin/env python3
"""Builds the main window's Designer forms from the tables in layout/.

    make_form.py            rewrite forms/TarnwickWindow.ui and the page forms
    make_form.py -o DIR     write them into DIR instead
    make_form.py --check    exit 1 when a form in forms/ differs from the tables

TarnwickWindow.ui holds the window: its chrome, the Device Status page and
the frames of the other pages. What each of those frames holds is a form of
its own (PAGE_FORMS), which the window may set up into the frame once it has
been drawn: the first paint need not wait for pages nobody sees yet.
forms/TarnwickForm.h joins them into the one form class Ui_TarnwickClass.

layout/widgets.tsv holds one widget per line in creation order; layout/headers.tsv
the header items of the tables and the tree. The style-sheet families and the
palettes the tables name are defined here. uic keeps the order of the .ui file:
children are created in document order, properties are set in the order written
(which is Designer's order, PROPERTY_ORDER), header items come before the object
name, and <zorder> entries become raise() calls after the container's children.
"""
import argparse
import os
import re
import sys
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
FORM_NAME = 'TarnwickClass'
WINDOW_FORM = 'TarnwickWindow'
FORM_CLASS = 'QDialog'
FORM_SIZE = (3461, 4091)
FORM_TITLE = 'Tarnwick'

# The pages whose contents are forms of their own: frame, form class, in the
# order they are set up (the order of the window's members after its own).
PAGE_FORMS = [
    ('frame_DiskManager', 'TarnwickDiskManager'),
    ('frame_OneClickCopy', 'TarnwickOneClickCopy'),
    ('frame_AppCleaner', 'TarnwickAppCleaner'),
    ('frame_FindLargeFiles', 'TarnwickFindLargeFiles'),
    ('frame_SystemClean', 'TarnwickSystemClean'),
    ('frame_PrivacyClean', 'TarnwickPrivacyClean'),
]

# --- style sheets ----------------------------------------------------------

TRANSPARENT = 'background:transparent;'


def skin_background(image):
    return 'background-image: url(:/Skin/%s);' % image


def image_button(normal, hover, pressed, disabled=None):
    sheet = ('QPushButton{background:transparent;\nborder:transparent;\n'
             'background-image: url(:/Skin/%s);}\n'
             'QPushButton::hover{background-image: url(:/Skin/%s);}\n'
             'QPushButton::Pressed{background-image: url(:/Skin/%s);}') % (normal, hover, pressed)
    if disabled is not None:
        sheet += '\nQPushButton::Disabled{background-image: url(:/Skin/%s);}' % disabled
    return sheet


NAMED_STYLES = {
    'TransparentStyle': TRANSPARENT,
    'BlueProgressStyle': ('QProgressBar::chunk {background-color: rgb(71, 153, 240);}\n'
                          'QProgressBar{background:transparent;\n'
                          'background-color: rgb(158, 158, 151);\n'
                          'border-color: transparent;}\n'),
    'TransparentCheckBoxStyle': 'QCheckBox{background:transparent;}\n',
    'BackButtonStyle': image_button('LeftArrowNormal.png', 'LeftArrowOver.png', 'LeftArrowDown.png'),
    'RemoveButtonStyle': image_button('removeNom.png', 'removeOver.png', 'removeDown.png', 'removeDis.png'),
    'RemoveAllButtonStyle': image_button('removeAllNom.png', 'removeAllOver.png', 'removeAllDown.png',
                                         'removeAllDis.png'),
    'ExportButtonStyle': image_button('ExportNormal.png', 'ExportOver.png', 'ExportDown.png', 'ExportDis.png'),
    'ExportAllButtonStyle': image_button('ExportAllNormal.png', 'ExportAllOver.png', 'ExportAllDown.png',
                                         'ExportAllDis.png'),
    'RowArrowButtonStyle': image_button('arrowright.png', 'arrowright.png', 'arrowright.png',
                                        'arrowrightUnNom.png') + '\n',
    'ScanButtonStyle': image_button('scanNormal.png', 'scanDown.png', 'scanDown.png'),
    'ScanButtonDisStyle': image_button('scanNormal.png', 'scanDown.png', 'scanDown.png', 'scanDis.png'),
    'DoneButtonStyle': image_button('doneNormal.png', 'doneDown.png', 'doneDown.png'),
    'UninstallButtonStyle': image_button('uninstallNom.png', 'uninstallNom.png', 'uninstallNom.png',
                                         'uninstallNom.png'),
    'ToggleOffButtonStyle': image_button('button_off.png', 'button_off.png', 'button_off.png'),
    # The disabled rule closes its brace before the semicolon; the sheet is
    # kept exactly like this, Qt's parser copes with it.
    'SpaceButtonStyle': image_button('SpaceNormal.png', 'SpaceDown.png', 'SpaceDown.png')
    + '\nQPushButton::Disabled{background-image: url(:/Skin/SpaceDis.png)};',
}


def unquote(text):
    """A "quoted" table cell: \\n is a line feed, \\\\ a backslash."""
    assert len(text) >= 2 and text[0] == '"' and text[-1] == '"', text
    return re.sub(r'\\(.)', lambda m: {'n': '\n', '\\': '\\', '"': '"'}[m.group(1)], text[1:-1])


def style_sheet(cell):
    if cell == '-':
        return None
    if cell.startswith('"'):
        return unquote(cell)
    if cell in NAMED_STYLES:
        return NAMED_STYLES[cell]
    m = re.match(r'^SkinBackgroundStyle\(([^)]+)\)$', cell)
    if m:
        return skin_background(m.group(1))
    m = re.match(r'^ImageButtonStyle\(([^)]+)\)(\+newline)?$', cell)
    if m:
        return image_button(*m.group(1).split(',')) + ('\n' if m.group(2) else '')
    raise ValueError('unknown style %r' % cell)


# --- palettes: (group, role, (r, g, b, a)) in the order they are set ---------

DISABLED_TEXT = (106, 104, 100, 255)
CLEAR = (0, 0, 0, 0)
GROUPS = ('active', 'inactive', 'disabled')


def text_palette(rgba):
    return [(g, 'WindowText', rgba if g != 'disabled' else DISABLED_TEXT) for g in GROUPS]


def text_and_clear_palette(rgba):
    out = []
    for g in GROUPS:
        out.append((g, 'WindowText', rgba if g != 'disabled' else DISABLED_TEXT))
        out += [(g, role, CLEAR) for role in ('Button', 'Base', 'Window')]
    return out


def fill_palette(rgba):
    return [(g, role, rgba) for g in GROUPS for role in ('Button', 'Base', 'Window')]


def remove_all_palette():
    out = []
    for g in GROUPS:
        text = (255, 255, 255, 255) if g != 'disabled' else DISABLED_TEXT
        out += [(g, 'WindowText', text), (g, 'Button', CLEAR), (g, 'ButtonText', text),
                (g, 'Base', CLEAR), (g, 'Window', CLEAR)]
    return out


PALETTES = {
    'description': text_palette((67, 67, 67, 255)),
    'pale': text_palette((190, 190, 190, 255)),
    'title': text_palette((220, 220, 220, 255)),
    'message': text_and_clear_palette((115, 124, 132, 255)),
    'value': text_and_clear_palette((114, 122, 137, 255)),
    'phone': text_palette((114, 122, 137, 255)),
    'page': text_palette((255, 255, 255, 255)),
    'uninstall': fill_palette(CLEAR),
    'clearButton': fill_palette(CLEAR),
    'removeAll': remove_all_palette(),
    'chatPanel': fill_palette((59, 59, 59, 255)),
}

# --- properties ----------------------------------------------------------------

# Designer's property order (QWidget, QFrame, QLabel, QAbstractButton,
# QPushButton, QCheckBox, QProgressBar, QTableView, QTabWidget).
PROPERTY_ORDER = ['enabled', 'geometry', 'palette', 'font', 'focusPolicy', 'contextMenuPolicy',
                  'layoutDirection', 'autoFillBackground', 'styleSheet',
                  'frameShape', 'frameShadow', 'lineWidth',
                  'text', 'textFormat', 'scaledContents', 'alignment', 'wordWrap', 'textInteractionFlags',
                  'iconSize', 'checked', 'autoDefault', 'flat', 'tristate',
                  'value', 'textVisible', 'showGrid', 'tabPosition', 'currentIndex']

ENUMS = {
    'focusPolicy': 'Qt::', 'contextMenuPolicy': 'Qt::', 'layoutDirection': 'Qt::', 'textFormat': 'Qt::',
    'frameShape': 'QFrame::', 'frameShadow': 'QFrame::', 'tabPosition': 'QTabWidget::',
}
SETS = {'alignment': 'Qt::', 'textInteractionFlags': 'Qt::'}
BOOLS = {'enabled', 'autoFillBackground', 'scaledContents', 'wordWrap', 'checked', 'autoDefault', 'flat',
         'tristate', 'textVisible', 'showGrid'}
NUMBERS = {'lineWidth', 'value', 'currentIndex'}


class Widget:
    def __init__(self, name, cls, parent, rect, text, style, props):
        self.name, self.cls, self.parent = name, cls, parent
        self.rect, self.text, self.style, self.props = rect, text, style, props
        self.children = []
        self.headers = []


def read_rows(path):
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip('\n')
            if not line or line.startswith('#'):
                continue
            yield number, line.split('\t')


def load(layout_dir):
    widgets = []
    by_name = {}
    for number, cells in read_rows(os.path.join(layout_dir, 'widgets.tsv')):
        if len(cells) != 7:
            raise SystemExit('widgets.tsv:%d: expected 7 columns, got %d' % (number, len(cells)))
        name, cls, parent, rect, text, style, props = cells
        if name in by_name:
            raise SystemExit('widgets.tsv:%d: %s appears twice' % (number, name))
        rect = None if rect == '-' else tuple(int(v) for v in rect.split(','))
        text = None if text == '-' else unquote(text)
        plist = []
        if props != '-':
            for word in props.split(';'):
                key, _, value = word.strip().partition('=')
                if key != 'raise' and key not in PROPERTY_ORDER:
                    raise SystemExit('widgets.tsv:%d: unknown property %r' % (number, key))
                plist.append((key, value))
        w = Widget(name, cls, parent, rect, text, style_sheet(style), plist)
        widgets.append(w)
        by_name[name] = w
    for number, cells in read_rows(os.path.join(layout_dir, 'headers.tsv')):
        name, column, text, font = cells
        w = by_name[name]
        if int(column) != len(w.headers):
            raise SystemExit('headers.tsv:%d: columns of %s out of order' % (number, name))
        w.headers.append((unquote(text), font))
    return widgets


def build_tree(widgets):
    """Hangs the widgets under their parents and checks that the file order is
    a depth-first walk, so that uic's creation order is the file order."""
    root = Widget(FORM_NAME, FORM_CLASS, None, (0, 0) + FORM_SIZE, None, None, [])
    stack = [root]
    for w in widgets:
        while stack and stack[-1].name != w.parent:
            stack.pop()
        if not stack:
            raise SystemExit('%s: parent %s is not an open ancestor' % (w.name, w.parent))
        stack[-1].children.append(w)
        stack.append(w)
    return root


class Writer:
    def __init__(self):
        self.lines = []

    def put(self, depth, text):
        self.lines.append(' ' * depth + text)

    def string(self, depth, name, value, notr=False):
        attr = ' notr="true"' if notr else ''
        if value == '':
            self.put(depth, '<property name="%s">' % name)
            self.put(depth + 1, '<string%s/>' % attr)
        else:
            self.put(depth, '<property name="%s">' % name)
            self.put(depth + 1, '<string%s>%s</string>' % (attr, escape(value)))
        self.put(depth, '</property>')

    def simple(self, depth, name, tag, value):
        self.put(depth, '<property name="%s">' % name)
        self.put(depth + 1, '<%s>%s</%s>' % (tag, value, tag))
        self.put(depth, '</property>')

    def rect(self, depth, r):
        self.put(depth, '<property name="geometry">')
        self.put(depth + 1, '<rect>')
        for tag, v in zip(('x', 'y', 'width', 'height'), r):
            self.put(depth + 2, '<%s>%d</%s>' % (tag, v, tag))
        self.put(depth + 1, '</rect>')
        self.put(depth, '</property>')

    def font(self, depth, desc):
        family, size, weight = desc.split('/')
        self.put(depth, '<property name="font">')
        self.put(depth + 1, '<font>')
        if family:
            self.put(depth + 2, '<family>%s</family>' % escape(family))
        if size:
            self.put(depth + 2, '<pointsize>%d</pointsize>' % int(size))
        if weight == 'bold':
            self.put(depth + 2, '<weight>75</weight>')
            self.put(depth + 2, '<bold>true</bold>')
        elif weight == 'normal':
            self.put(depth + 2, '<weight>50</weight>')
            self.put(depth + 2, '<bold>false</bold>')
        elif weight:
            raise ValueError('font weight %r' % weight)
        self.put(depth + 1, '</font>')
        self.put(depth, '</property>')

    def palette(self, depth, name):
        entries = PALETTES[name]
        self.put(depth, '<property name="palette">')
        self.put(depth + 1, '<palette>')
        for group in GROUPS:
            self.put(depth + 2, '<%s>' % group)
            for g, role, (r, gr, b, a) in entries:
                if g != group:
                    continue
                self.put(depth + 3, '<colorrole role="%s">' % role)
                self.put(depth + 4, '<brush brushstyle="SolidPattern">')
                self.put(depth + 5, '<color alpha="%d">' % a)
                self.put(depth + 6, '<red>%d</red>' % r)
                self.put(depth + 6, '<green>%d</green>' % gr)
                self.put(depth + 6, '<blue>%d</blue>' % b)
                self.put(depth + 5, '</color>')
                self.put(depth + 4, '</brush>')
                self.put(depth + 3, '</colorrole>')
            self.put(depth + 2, '</%s>' % group)
        self.put(depth + 1, '</palette>')
        self.put(depth, '</property>')

    def property(self, depth, w, key, value):
        if key == 'geometry':
            self.rect(depth, value)
        elif key == 'styleSheet':
            self.string(depth, key, value, notr=True)
        elif key == 'text':
            self.string(depth, key, value)
        elif key == 'font':
            self.font(depth, value)
        elif key == 'palette':
            self.palette(depth, value)
        elif key in BOOLS:
            assert value in ('true', 'false'), (w.name, key, value)
            self.simple(depth, key, 'bool', value)
        elif key in NUMBERS:
            self.simple(depth, key, 'number', int(value))
        elif key in ENUMS:
            self.simple(depth, key, 'enum', ENUMS[key] + value)
        elif key in SETS:
            self.simple(depth, key, 'set', '|'.join(SETS[key] + v for v in value.split('|')))
        elif key == 'iconSize':
            wd, ht = value.split('x')
            self.put(depth, '<property name="iconSize">')
            self.put(depth + 1, '<size>')
            self.put(depth + 2, '<width>%d</width>' % int(wd))
            self.put(depth + 2, '<height>%d</height>' % int(ht))
            self.put(depth + 1, '</size>')
            self.put(depth, '</property>')
        else:
            raise ValueError(key)

    def widget(self, depth, w, parent, contents=True):
        self.put(depth, '<widget class="%s" name="%s">' % (w.cls, w.name))
        d = depth + 1
        props = [(k, v) for k, v in w.props if k != 'raise']
        if w.rect is not None:
            props.append(('geometry', w.rect))
        if w.style is not None:
            props.append(('styleSheet', w.style))
        is_tab_page = parent is not None and parent.cls == 'QTabWidget'
        if w.text is not None and not is_tab_page:
            props.append(('text', w.text))
        keys = [k for k, _ in props]
        if len(set(keys)) != len(keys):
            raise SystemExit('%s: a property is given twice' % w.name)
        props.sort(key=lambda kv: PROPERTY_ORDER.index(kv[0]))
        for key, value in props:
            self.property(d, w, key, value)
        if is_tab_page:
            self.put(d, '<attribute name="title">')
            self.put(d + 1, '<string>%s</string>' % escape(w.text or ''))
            self.put(d, '</attribute>')
        for text, font in w.headers:
            self.put(d, '<column>')
            self.string(d + 1, 'text', text)
            if font != '-':
                self.font(d + 1, font + '//')
            self.put(d, '</column>')
        if contents:
            self.contents(d, w)
        self.put(depth, '</widget>')

    def contents(self, depth, w):
        for c in w.children:
            self.widget(depth, c, w, c.name not in dict(PAGE_FORMS))
        self.zorder(depth, w)

    def zorder(self, depth, w):
        marks = {c.name: dict(c.props).get('raise') for c in w.children}
        if not any(marks.values()):
            return
        order = ([n for n, m in marks.items() if m == 'first'] + [n for n, m in marks.items() if not m]
                 + [n for n, m in marks.items() if m == 'last'])
        for n in order:
            self.put(depth, '<zorder>%s</zorder>' % n)


def render_form(form_class, top, widget_class, window=False):
    out = Writer()
    out.put(0, '<?xml version="1.0" encoding="UTF-8"?>')
    out.put(0, '<!-- Generated by make_form.py from layout/*.tsv; edit the tables, not this file. -->')
    out.put(0, '<ui version="4.0">')
    out.put(1, '<class>%s</class>' % form_class)
    out.put(1, '<widget class="%s" name="%s">' % (widget_class, top.name))
    if window:
        out.rect(2, top.rect)
        out.string(2, 'windowTitle', FORM_TITLE)
    # A page form's frame is the window's: it sets nothing on it.
    out.contents(2, top)
    out.put(1, '</widget>')
    out.put(1, '<resources/>')
    out.put(1, '<connections/>')
    out.put(0, '</ui>')
    return '\n'.join(out.lines) + '\n'


def render(root):
    """{file name: text} of the window's form and of each page form."""
    forms = {WINDOW_FORM + '.ui': render_form(WINDOW_FORM, root, FORM_CLASS, window=True)}
    frames = {c.name: c for c in root.children}
    for frame, form_class in PAGE_FORMS:
        top = frames[frame]
        forms[form_class + '.ui'] = render_form(form_class, top, top.cls)
    return forms


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('-o', '--output', default=HERE, help='folder of the forms')
    ap.add_argument('--layout', default=os.path.join(HERE, 'layout'))
    ap.add_argument('--check', action='store_true')
    args = ap.parse_args()
    widgets = load(args.layout)
    forms = render(build_tree(widgets))
    stale = 0
    for name, text in forms.items():
        path = os.path.join(args.output, name)
        if args.check:
            try:
                with open(path, encoding='utf-8') as f:
                    current = f.read()
            except OSError:
                current = None
            if current != text:
                print('%s is out of date: run %s' % (path, os.path.relpath(__file__)), file=sys.stderr)
                stale = 1
            continue
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)
    return stale


if __name__ == '__main__':
    sys.exit(main())
