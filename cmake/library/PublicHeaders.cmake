# The headers a game and a host include, by their paths from the project's root:
# <hotlaunch/platform/<layer>/<Header>.h> and <hotlaunch/src/<folder>/<Header>.h>. cmake --install
# puts these and no others under include/hotlaunch/, at the same paths. Everything else (the write
# path's crash points, the name index, the module checks, the HTTP client's insides, ...) stays
# inside the library. tests/scripts/install_consumer.sh compiles each of them on its own against the
# installed tree.
set(HOTLAUNCH_PUBLIC_HEADERS
  platform/base/Exception.h platform/base/Result.h platform/base/TypeName.h
  src/core/ISingleton.h src/core/LogUtil.h src/core/Singleton.h src/core/SingletonDriver.h
  src/core/SingletonInstance.h src/core/UpdateEventControl.h
  platform/engine/Application.h platform/engine/CanvasScaler.h platform/engine/Component.h
  platform/engine/ComponentRegistry.h platform/engine/Coroutine.h platform/engine/Delegate.h
  platform/engine/DeviceProfile.h platform/engine/GameObject.h platform/engine/HostEmulation.h
  platform/engine/JsonFields.h platform/engine/Layers.h platform/engine/ListenerList.h platform/engine/Log.h
  platform/engine/MainThreadQueue.h platform/engine/Math.h platform/engine/Object.h platform/engine/Preferences.h
  platform/engine/Rendering.h platform/engine/Resources.h platform/engine/Screen.h platform/engine/Services.h
  platform/engine/Transform.h platform/engine/Ui.h platform/engine/World.h
  src/gameplay/Dictionary.h src/gameplay/Expand.h src/gameplay/SectorCollider2D.h src/gameplay/TweenExtensions.h
  src/gameplay/UVAnimation.h
  platform/hotload/AotImage.h platform/hotload/Module.h platform/hotload/ModuleRegistry.h platform/hotload/Value.h
  platform/http/BodyConsumer.h platform/http/HttpClient.h
  platform/json/EscapedJson.h platform/json/JsonRecord.h platform/json/OrderedStringMap.h
  src/launcher/Launcher.h
  platform/native/AndroidBridge.h platform/native/AppShell.h platform/native/DesktopShell.h
  src/network/TaskableAccessResult.h src/network/WebRequest.h
  platform/package/AssetHandle.h platform/package/operations/AsyncOperationBase.h platform/package/operations/FileSystemParameters.h
  platform/package/operations/PackageOperations.h
  platform/package/operations/ActivateStoredVersionOperation.h platform/package/operations/ClearCacheFilesOperation.h
  platform/package/operations/InitializationOperation.h platform/package/operations/RequestPackageVersionOperation.h
  platform/package/operations/UpdatePackageManifestOperation.h platform/package/transfer/ResourceDownloader.h platform/package/ResourceManager.h
  platform/package/ResourcePackage.h platform/package/trust/RolloutDecision.h
  src/patch/AppMetadata.h
  src/screen/CanvasScalerPolicy.h src/screen/ISafeAreaService.h src/screen/SafeAreaDriver.h
  src/screen/SafeAreaFullAdapter.h src/screen/SafeAreaService.h
  src/settings/EGraphicsQuality.h src/settings/GameSetting.h src/settings/GraphicsSetting.h
  src/settings/PropertyTextAttribute.h
  src/shell/ChannelUtil.h src/shell/LaunchReporter.h src/shell/OrvaneIOSNative.h
  platform/tasks/Scheduler.h platform/tasks/Task.h platform/tasks/WorkerPool.h
  platform/tween/Tween.h
  src/ui/MessageBox.h src/ui/PatchLocalization.h src/ui/UIPatch.h src/ui/UISplash.h src/ui/WasmInputField.h
)
