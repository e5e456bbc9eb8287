'''A UDisks2 stand-in for the drive tests: one removable stick (with a
partition offset), a fixed disk, a system-hinted stick, an unmounted stick
and a whole disk without a file system. Parameters (JSON): image (the
stick's image file, opened by OpenForRestore), mount (its mount point),
refuse (a method name that answers NotAuthorized).'''

import os

import dbus

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2'
MAIN_IFACE = 'org.freedesktop.UDisks2.Manager'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

BLOCK = 'org.freedesktop.UDisks2.Block'
FS = 'org.freedesktop.UDisks2.Filesystem'
DRIVE = 'org.freedesktop.UDisks2.Drive'
PART = 'org.freedesktop.UDisks2.Partition'
ROOT = '/org/freedesktop/UDisks2'


def path_bytes(p):
    return dbus.Array([dbus.Byte(b) for b in p.encode() + b'\0'], signature='y')


def load(mock, parameters):
    refuse = parameters.get('refuse', '')
    image = parameters['image']
    mount = parameters['mount']

    def refused(name):
        if name == refuse:
            raise dbus.exceptions.DBusException('Not authorized to perform operation',
                                                name='org.freedesktop.UDisks2.Error.NotAuthorized')

    def add_drive(name, removable):
        mock.AddObject(ROOT + '/drives/' + name, DRIVE,
                       {'Removable': dbus.Boolean(removable), 'MediaRemovable': dbus.Boolean(False)}, [])

    def add_block(name, drive, label, size, mounts, system=False, fs=True):
        path = ROOT + '/block_devices/' + name
        mock.AddObject(path, BLOCK, {
            'Device': path_bytes('/dev/' + name),
            'Size': dbus.UInt64(size),
            'IdLabel': dbus.String(label),
            'Drive': dbus.ObjectPath(ROOT + '/drives/' + drive),
            'HintSystem': dbus.Boolean(system),
            'HintIgnore': dbus.Boolean(False),
        }, [])
        return path

    add_drive('stick', True)
    add_drive('disk', False)
    add_drive('sysstick', True)
    add_drive('other', True)
    size = os.path.getsize(image)
    from dbusmock.mockobject import objects
    for name, drive, label, mounts, system in [
            ('sdb1', 'stick', 'STICK', [mount], False),
            ('sda1', 'disk', 'DATA', ['/mnt/data'], False),
            ('sdc1', 'sysstick', 'SYS', ['/media/sys'], True),
            ('sdd1', 'other', 'IDLE', [], False)]:
        path = add_block(name, drive, label, size, mounts, system)
        obj = objects[path]
        obj.AddProperties(FS, {'MountPoints': dbus.Array([path_bytes(m) for m in mounts], signature='ay')})
        obj.AddProperties(PART, {'Offset': dbus.UInt64(1048576)})

        def unmount(self, options, obj=obj):
            refused('Unmount')
            obj.props[FS]['MountPoints'] = dbus.Array([], signature='ay')

        def do_mount(self, options, obj=obj, target=mounts[0] if mounts else '/media/none'):
            refused('Mount')
            obj.props[FS]['MountPoints'] = dbus.Array([path_bytes(target)], signature='ay')
            return target

        def open_for_restore(self, options):
            refused('OpenForRestore')
            return dbus.types.UnixFd(os.open(image, os.O_RDWR))

        def fmt(self, fstype, options):
            raise dbus.exceptions.DBusException('Block.Format must not be used', name='org.freedesktop.UDisks2.Error.Failed')

        obj.AddMethod(FS, 'Unmount', 'a{sv}', '', unmount)
        obj.AddMethod(FS, 'Mount', 'a{sv}', 's', do_mount)
        obj.AddMethod(BLOCK, 'OpenForRestore', 'a{sv}', 'h', open_for_restore)
        obj.AddMethod(BLOCK, 'Format', 'sa{sv}', '', fmt)
    # A whole disk without a file system.
    add_block('sdb', 'stick', '', size, [])
