import { afterEach, expect, it } from 'vitest';
import { FakeNative } from '../testing/fake-native';
import { OpenVRService } from './openvr-service';

afterEach(() => FakeNative.uninstall());

it('reads the status, then publishes every event, repeats included', async () => {
  const native = new FakeNative().install().answer('openvr_status', 'Inactive');
  const service = new OpenVRService();
  const seen: string[] = [];
  service.status.value$.subscribe((s) => seen.push(String(s)));
  await service.init();
  for (const status of ['Inactive', 'Inactive', 'Initializing', 'Initialized', 'Initialized', 'Inactive']) {
    native.emit('open-vr-status-updated-event', status);
  }
  expect(seen).toEqual([
    'Inactive',
    'Inactive',
    'Inactive',
    'Inactive',
    'Initializing',
    'Initialized',
    'Initialized',
    'Inactive',
  ]);
  expect(service.status.value).toBe('Inactive');
});

it('logs a failed start and keeps its value', async () => {
  const native = new FakeNative().install().refuse('openvr_status', 'no runtime');
  const service = new OpenVRService();
  await service.init();
  expect(native.logged(5)).toEqual(['Failed to initialize OpenVR service: no runtime']);
  expect(service.status.value).toBe('Inactive');
});
