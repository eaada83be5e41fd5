# The ctest regex of the network and package tests: the HTTP stack, the resource package manager
# (its cache lock, crash points and disk faults included), the publisher tools, the settings and
# web-request helpers, and the fault tests. Sourced by scripts/tsan-test and .ci/run.
# Suites by name; a parametrised suite's instantiation prefix ("Faults/") is allowed in front.
suites=(
  HttpGetTest HttpsGetTest 'FileTransfer[A-Za-z]*' Sha256Test
  CacheStore PlantedPartialTest CacheRecord 'CacheLock[A-Za-z]*' CrashPoints PackageManifest PackageManifestRejects
  'PackageLayout[A-Za-z]*' ParseSha256Hex 'ManifestScan[A-Za-z]*' Ed25519 ManifestCheck 'ManifestSequence[A-Za-z]*' PackSequence
  ResourceManager PackageFixture HostPlayMode 'LaunchJournal[A-Za-z]*' CacheRetention ActivateStoredVersion
  TransferChoices TransferForms VersionRecordClock ArrivalCheckTest
  FetchCommand PublisherVerbs ServeCommand StoredManifest FailingNeighbour
  PublishCommand PublishMistake ToolOutput PackageBuilder 'PublicationRules[A-Za-z]*'
  PromoteCommand RolloutCommand RotateKeyCommand KeyRotationTest PublisherKeySetTest RolloutRecordTest
  'WebRequest[A-Za-z]*' 'GameSetting[A-Za-z]*' 'ChannelUtil(Desktop|NoShell)Test' 'LaunchReporter(Json|Desktop)Test'
  TaskableAccessResultTest
  '[A-Za-z]*Fault[A-Za-z]*' TlsRedirectTest
)
network_package_regex="^([A-Za-z]+/)?($(IFS='|'; echo "${suites[*]}"))\\."

